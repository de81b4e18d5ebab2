/*
 * Applies the shared child setup in the new process, before its exec.
 */
#include "WhoisProcess.h"
#include "ChildProcessJob.h"

void WhoisProcess::setupChildProcess() { ChildProcessJob::setupChild(host); }
