// The program's record of what it changed on a mixer device's recording controls, and putting it
// back: each raw value as it was before the program changed anything, as the program's last write
// left it, and whether the program changed it. The mixer component keeps one record per device;
// the records also go into a file, so that a later run can put back what a killed one left.
#pragma once

#include "mixer/mixerservice.h"

#include <string>
#include <vector>

namespace mixer {

struct RecordEntry {
    std::string key;
    std::string label;
    std::string before;   // before the program changed anything
    std::string written;  // as the program's last write left it
    bool changed = false; // the program changed it
};

struct DeviceRecord {
    std::string identity;
    std::string deviceName;  // for messages: "PipeWire", a card's name
    bool shared = false;     // the desktop's device (MixerCaps::shared)
    std::vector<RecordEntry> entries;
};

// The record of a device whose state is `state`, before the program changes anything.
DeviceRecord startRecord(const DeviceState& state, const std::string& deviceName, bool shared);

// Notes one write of the program: every value that differs between `before` (read just before
// the write) and `after` (just after it) is the program's. A value that appears only after the
// write (a source added meanwhile) is taken as it was before. True when the record changed.
bool noteWrite(DeviceRecord& record, const DeviceState& before, const DeviceState& after);

enum class PutBack {
    // Every value as it was before the start: the program's own card, as it always was.
    Everything,
    // Only what the program changed, and of that only what is still as the program left it:
    // a desktop's shared device, or what a run that ended without putting back left behind.
    WhatTheProgramLeft,
};

struct PutBackResult {
    std::string identity;                   // the device's
    std::vector<std::string> restored;      // labels of the values put back
    std::vector<std::string> changedSince;  // labels: changed by someone else since, left alone
    std::vector<std::string> failed;        // "label: the driver's words"; kept in the record
    bool complete() const { return failed.empty(); }
};

// Puts the record back on the open device `device`. Afterwards the record holds only the values
// that could not be written, so that they can be tried again.
PutBackResult putBack(MixerService& service, HMixer device, DeviceRecord& record, PutBack how);

// Records as text of one line per field (tabs, line ends and backslashes escaped), and back;
// parseRecords skips what it does not understand and gives what it understood.
std::string formatRecords(const std::vector<DeviceRecord>& records);
std::vector<DeviceRecord> parseRecords(const std::string& text);

}  // namespace mixer
