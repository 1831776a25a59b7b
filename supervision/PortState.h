#pragma once
// States of a camera port, shared by the USB thread, the volume scanner, the
// collection threads and the window.

#include <cstdint>

enum tesrin_status : std::int32_t {
    ST_EMPTY = 0,                // camera left; only in an event, the record is gone
    ST_FW_OLD = 1,               // firmware too old
    ST_DETECTED = 2,             // simple-mode camera found, checks under way
    ST_ID_UNREADABLE = 3,        // identity record could not be read
    ST_ID_UNSET = 4,             // camera ID not set (or not usable)
    ST_ID_DUPLICATE = 5,         // another port holds the same IDs
    ST_CHECKING = 6,             // identity accepted; only in an event
    ST_ID_CHANGED = 7,           // window only: IDs written from the dialog
    ST_WAIT_DRIVE = 8,           // waiting for a free drive letter
    ST_TO_MSC = 9,               // switch to mass-storage mode ordered
    ST_TO_MSC_GONE = 10,         // simple-mode device left while in 9
    ST_DONE = 11,                // back in simple mode after a complete collection
    ST_BACK_AFTER_STOP = 12,     // back in simple mode after a stopped collection
    ST_BACK_OTHER = 13,          // back in simple mode from any other state
    ST_MSC = 14,                 // mass-storage device seen after 9 or 10
    ST_MSC_UNEXPECTED = 15,      // mass-storage device seen in another state
    ST_MSC_AT_START = 16,        // found in mass-storage mode without a record
    ST_COLLECT_START = 18,       // volume found, collection started
    ST_MSC_AT_START_FOUND = 19,  // volume of a 16 record found
    ST_RUN_FAILED = 20,          // collection thread could not start
    ST_COLLECTING = 21,          // collection running; only in an event
    ST_STOPPED = 22,             // collection ended early on a stop request
    ST_INCOMPLETE = 23,          // collection ended early otherwise
    ST_TO_SIMPLE = 24,           // collection complete, return to simple mode ordered
    ST_TO_SIMPLE_GONE = 25,      // mass-storage device left while in 24
};
