// The record of what the program changed on a mixer device, putting it back, and its text form.
#include "mixer/mixerrecord.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace mixer {

namespace {

// The map points into state.entries, so the state must outlive it and its entries must not be
// moved or resized meanwhile. Should a key occur twice, emplace keeps the first entry.
std::map<std::string, const StateEntry*> byKey(const DeviceState& state)
{
    std::map<std::string, const StateEntry*> map;
    for (const StateEntry& e : state.entries)
        map.emplace(e.key, &e);
    return map;
}

// The pointer leads into record.entries and goes stale as soon as an entry is appended. Null when
// the key is not recorded.
RecordEntry* findEntry(DeviceRecord& record, const std::string& key)
{
    const auto it = std::find_if(record.entries.begin(), record.entries.end(),
                                 [&](const RecordEntry& e) { return e.key == key; });
    return it == record.entries.end() ? nullptr : &*it;
}

// Call it right after the failing call, before another service call can replace the error text.
// Without a text the number stands in, so result 5 gives "Fehler 5".
std::string reason(const MixerService& service, MMResult result)
{
    const std::string text = service.lastErrorText();
    return text.empty() ? "Fehler " + std::to_string(result) : text;
}

// A field of the text form: backslash, tab and line ends escaped.
std::string escape(const std::string& field)
{
    std::string out;
    for (char c : field) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A lone backslash at the end of the field has nothing to escape and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        // Any other escaped character stands for itself, which is also how a doubled backslash
        // becomes one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Splits before unescaping: a tab inside a field was written as backslash and t, so each real tab
// is a separator. Empty fields are kept, and n tabs give n + 1 fields.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        parts.push_back(unescape(line.substr(start, tab - start)));
    parts.push_back(unescape(line.substr(start)));
    return parts;
}

}  // namespace

// Each entry starts with before and written equal and changed false, so nothing counts as the
// program's change until noteWrite sees one.
DeviceRecord startRecord(const DeviceState& state, const std::string& deviceName, bool shared)
{
    DeviceRecord record{state.identity, deviceName, shared, {}};
    for (const StateEntry& e : state.entries)
        record.entries.push_back({e.key, e.label, e.value, e.value, false});
    return record;
}

// Compares the states read around a write. For a known entry only written and changed are updated,
// never before: writes 10 to 20 and then 20 to 30 leave before 10 and written 30. Returns whether
// the record was altered.
bool noteWrite(DeviceRecord& record, const DeviceState& before, const DeviceState& after)
{
    const auto earlier = byKey(before);
    bool changed = false;
    for (const StateEntry& now : after.entries) {
        const auto it = earlier.find(now.key);
        RecordEntry* entry = findEntry(record, now.key);
        // A key first seen now takes its before value from the earlier state; if it was absent
        // there too, the present value serves and the entry stays unchanged.
        if (!entry) {
            record.entries.push_back(
                {now.key, now.label, it != earlier.end() ? it->second->value : now.value, now.value, false});
            entry = &record.entries.back();
            changed = true;
        }
        // A value equal in both states leaves written alone, even if it differs from it, so
        // putBack can still tell that something else set it.
        if (it != earlier.end() && it->second->value != now.value) {
            entry->written = now.value;
            entry->changed = true;
            changed = true;
        }
    }
    return changed;
}

// Afterwards the record holds just the entries that failed, so a later call can retry them.
PutBackResult putBack(MixerService& service, HMixer device, DeviceRecord& record, PutBack how)
{
    PutBackResult result;
    result.identity = record.identity;
    const auto wanted = [how](const RecordEntry& e) { return how == PutBack::Everything || e.changed; };
    DeviceState now;
    // With no current values to compare, nothing is written and every wanted entry is reported and
    // kept.
    if (const MMResult r = service.readState(device, &now); r != kNoError) {
        std::vector<RecordEntry> kept;
        for (const RecordEntry& e : record.entries)
            if (wanted(e)) {
                result.failed.push_back(e.label + ": " + reason(service, r));
                kept.push_back(e);
            }
        record.entries = std::move(kept);
        return result;
    }
    const auto current = byKey(now);
    std::vector<RecordEntry> kept;
    for (const RecordEntry& e : record.entries) {
        if (!wanted(e))
            continue;
        const auto it = current.find(e.key);
        if (it == current.end()) {
            result.failed.push_back(e.label + ": nicht mehr vorhanden");
            kept.push_back(e);
            continue;
        }
        const std::string& value = it->second->value;
        // Already at its old value: dropped from the record without being reported as restored.
        if (value == e.before)
            continue;
        // With before 10 and written 20, a current 20 is put back to 10, but a current 35 was set
        // by something else and is left alone.
        if (how == PutBack::WhatTheProgramLeft && value != e.written) {
            result.changedSince.push_back(e.label);
            continue;
        }
        if (const MMResult r = service.writeStateEntry(device, StateEntry{e.key, e.before, e.label}); r != kNoError) {
            result.failed.push_back(e.label + ": " + reason(service, r));
            kept.push_back(e);
            continue;
        }
        result.restored.push_back(e.label);
    }
    record.entries = std::move(kept);
    return result;
}

// The order carries the structure: "wert" lines belong to the "geraet" line above them. Tags,
// field order and field counts must match parseRecords.
std::string formatRecords(const std::vector<DeviceRecord>& records)
{
    std::ostringstream out;
    for (const DeviceRecord& r : records) {
        out << "geraet\t" << escape(r.identity) << '\t' << escape(r.deviceName) << '\t' << (r.shared ? 1 : 0) << '\n';
        for (const RecordEntry& e : r.entries)
            out << "wert\t" << escape(e.key) << '\t' << escape(e.label) << '\t' << escape(e.before) << '\t'
                << escape(e.written) << '\t' << (e.changed ? 1 : 0) << '\n';
    }
    return out.str();
}

// Lines with another tag or field count are skipped, as is a "wert" line before the first device.
// A flag is true only when it is exactly "1".
std::vector<DeviceRecord> parseRecords(const std::string& text)
{
    std::vector<DeviceRecord> records;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = fields(line);
        if (f.size() == 4 && f[0] == "geraet") {
            records.push_back(DeviceRecord{f[1], f[2], f[3] == "1", {}});
        } else if (f.size() == 6 && f[0] == "wert" && !records.empty()) {
            records.back().entries.push_back(RecordEntry{f[1], f[2], f[3], f[4], f[5] == "1"});
        }
    }
    return records;
}

}  // namespace mixer
