/*
 * Defines the property panel base's destructor outside its header.
 */
#include "UpdateClassWidget.h"
UpdateClassWidget::~UpdateClassWidget() = default;
