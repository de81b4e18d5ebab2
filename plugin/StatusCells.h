#pragma once
#include "CellCodec.h"
#include <cstdint>

// The constant cells actions write into their status columns. They live in
// read-only storage and are pointed at from output rows; no status cell is
// made per row.
class StatusCells {
public:
    static char* ok() { return cell(okCell); }
    static char* error() { return cell(errorCell); }
    static char* connectionError() { return cell(connectionErrorCell); }
    static char* skipped() { return cell(skippedCell); }
    static char* httpError() { return cell(httpErrorCell); }
    static char* jsonError() { return cell(jsonErrorCell); }
    static char* emptyText() { return cell(emptyTextCell); }
    static char* emptyAddress() { return cell(emptyAddressCell); }
    static char* emptyCoordinates() { return cell(emptyCoordinatesCell); }
    static char* notIp() { return cell(notIpCell); }
    static char* empty() { return cell(emptyCell); }
    // The missing cell, for text and numeric columns alike.
    static char* missing() { return CellCodec::missingCell(); }
    // An integer cell holding -1.
    static char* minusOne() { return const_cast<char*>(reinterpret_cast<const char*>(&minusOneValue)); }

private:
    template <size_t N>
    static char* cell(const ConstTextCell<N>& c) { return c; }
    static constexpr ConstTextCell<3> okCell{"OK"};
    static constexpr ConstTextCell<6> errorCell{"ERROR"};
    static constexpr ConstTextCell<17> connectionErrorCell{"CONNECTION ERROR"};
    static constexpr ConstTextCell<8> skippedCell{"SKIPPED"};
    static constexpr ConstTextCell<11> httpErrorCell{"HTTP ERROR"};
    static constexpr ConstTextCell<11> jsonErrorCell{"JSON ERROR"};
    static constexpr ConstTextCell<11> emptyTextCell{"EMPTY TEXT"};
    static constexpr ConstTextCell<14> emptyAddressCell{"EMPTY ADDRESS"};
    static constexpr ConstTextCell<18> emptyCoordinatesCell{"EMPTY COORDINATES"};
    static constexpr ConstTextCell<7> notIpCell{"NOT IP"};
    static constexpr ConstTextCell<1> emptyCell{""};
    static constexpr int32_t minusOneValue = -1;
};
