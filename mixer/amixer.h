// Mixer component: counts the mixer devices, keeps one open and describes it as a tree
// of destination lines, source lines and controls; reads and writes a line's volume and switch.
#pragma once

#include "mixer/mixerrecord.h"
#include "mixer/mixerservice.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TAudioMixer;

// MixerH: the index of the open device the notification is for; ID: the line's or control's id.
using TMixerChange = std::function<void(TAudioMixer* Sender, std::int32_t MixerH, std::int32_t ID)>;
using TDisposeItemEvent = std::function<void(void* Item)>;

// Ordered list of untyped pointers; items are disposed of through FOnDisposeItem.
class TPointerList {
public:
    TPointerList();
    ~TPointerList();
    TPointerList(const TPointerList&) = delete;
    TPointerList& operator=(const TPointerList&) = delete;

    std::int32_t Add(void* Item);
    // Null at or beyond the end; a negative index throws common::ListIndexError.
    void* GetItem(std::int32_t Index) const;
    void Clear();
    std::int32_t Count() const;

    TDisposeItemEvent FOnDisposeItem;

private:
    std::vector<void*> FList;
};

class TMixerControls {
public:
    TMixerControls(TAudioMixer* AMixer, const mixer::MixerLine& line);
    const mixer::MixerControl* ControlAt(std::int32_t Index) const;
    std::int32_t Count() const;

private:
    std::unique_ptr<mixer::MixerControl[]> FControlBlock;
    TPointerList FItems;
};

class TMixerConnection {
public:
    TMixerConnection(TAudioMixer* AMixer, const mixer::MixerLine& line);
    const mixer::MixerLine& LineInfo() const { return FLineInfo; }
    const TMixerControls& ControlList() const { return *FControlList; }

private:
    TAudioMixer* FOwnerMixer;
    mixer::MixerLine FLineInfo;
    std::unique_ptr<TMixerControls> FControlList;
};

class TMixerConnections {
public:
    TMixerConnections(TAudioMixer* AMixer, const mixer::MixerLine& destination);
    ~TMixerConnections();
    TMixerConnection* ConnectionAt(std::int32_t Index) const;
    std::int32_t Count() const;

private:
    TAudioMixer* FOwnerMixer;
    TPointerList FItems;
};

class TMixerDestination {
public:
    TMixerDestination(TAudioMixer* AMixer, const mixer::MixerLine& line);
    const mixer::MixerLine& LineInfo() const { return FLineInfo; }
    const TMixerControls& ControlList() const { return *FControlList; }
    const TMixerConnections& ConnectionList() const { return *FConnectionList; }

private:
    TAudioMixer* FOwnerMixer;
    mixer::MixerLine FLineInfo;
    std::unique_ptr<TMixerControls> FControlList;
    std::unique_ptr<TMixerConnections> FConnectionList;
};

class TMixerDestinations {
public:
    explicit TMixerDestinations(TAudioMixer* AMixer);  // null: an empty list
    ~TMixerDestinations();
    TMixerDestination* DestinationAt(std::int32_t Index) const;
    std::int32_t Count() const;

private:
    TPointerList FItems;
};

class TAudioMixer : public QObject {
    Q_OBJECT
public:
    // `service` defaults to mixer::defaultMixerService(). Opens device 0 when there is one.
    explicit TAudioMixer(QObject* owner, mixer::MixerService* service = nullptr);
    ~TAudioMixer() override;

    std::uint32_t DriverVersion() const { return FDriverVersion; }
    std::uint16_t ProductId() const { return FProductId; }
    std::int32_t NumberOfLine() const { return FNumberOfLine; }
    const QString& Manufacturer() const { return FManufacturer; }
    const QString& ProductName() const { return FProductName; }
    std::int32_t MixerId() const { return FMixerId; }
    void SetMixerId(std::int32_t Value);
    std::int32_t DeviceCount() const { return FDeviceCount; }
    const TMixerDestinations* DestinationList() const { return FDestList.get(); }

    TMixerChange OnLineChange;
    TMixerChange OnControlChange;

    // Closes the open device; the tree becomes the empty tree of "no device open".
    void CloseMixer();

    bool GetLineValues(std::int32_t DestIndex, std::int32_t ConnIndex, std::int32_t& VolumeLeft,
                       std::int32_t& VolumeRight, std::int32_t& SwitchValue, bool& TwoChannels,
                       bool& VolumeDisabled, bool& SwitchDisabled, bool& SwitchFromList);
    // False also when the driver refused a write (ErrorText says why); the line's other
    // control is written all the same.
    bool SetLineValues(std::int32_t DestIndex, std::int32_t ConnIndex, std::int32_t VolumeLeft,
                       std::int32_t VolumeRight, std::int32_t SwitchValue);

    // The driver's words for the last write it refused; empty when none was refused.
    const QString& ErrorText() const { return FErrorText; }

    // The record of what the program changes on the open device (mixerrecord.h): taken with
    // the snapshot, kept up to date by every SetLineValues on that device, put back with the
    // restore. False when the driver keeps no record.
    bool saveDriverState();
    // Puts the open device's record back: everything on the program's own card, only what the
    // program changed and is still as it left it on a shared device. What was put back and what
    // not; nothing when there is no record of the device. The record then holds only what could
    // not be written.
    std::optional<mixer::PutBackResult> restoreDriverState();
    const std::vector<mixer::DeviceRecord>& driverRecords() const { return m_records; }
    // Called whenever the records have changed (a file keeps them beyond a crash).
    std::function<void()> OnRecordChange;

    // What a recording of the open device's selected input opens.
    mixer::CaptureSource RecordingSource() const;
    // The open device's controls that choose its recording input in a way the driver cannot
    // map (mixerservice.h); empty without an open device.
    std::vector<std::string> unmappedInputControls() const;

    // Used by the tree while it is built.
    mixer::MixerService* service() const { return m_service; }
    mixer::HMixer handle() const { return FHMixer; }
    const mixer::MixerCaps& caps() const { return FCaps; }

protected:
    bool event(QEvent* e) override;  // change notifications (the hidden window's procedure)

private:
    // The record of the open device, when the snapshot took one.
    mixer::DeviceRecord* openRecord();
    void recordWrite(const mixer::DeviceState& before);

    mixer::MixerService* m_service;
    std::vector<mixer::DeviceRecord> m_records;
    std::vector<std::pair<std::int32_t, std::string>> m_recordedDevices;  // device index, identity
    QString FErrorText;
    std::unique_ptr<TMixerDestinations> FDestList;
    std::int32_t FDeviceCount = 0;
    mixer::HMixer FHMixer = nullptr;
    std::int32_t FMixerId = -1;
    mixer::MixerCaps FCaps;
    std::uint32_t FDriverVersion = 0;
    QString FManufacturer;
    std::uint16_t FProductId = 0;
    std::int32_t FNumberOfLine = 0;
    QString FProductName;
};
