// Server records to the modules (job 1): the shared delivery with this
// engine's policy.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"

// Fills m_recordPolicy, which every record_delivery call in this engine receives. The lambdas
// capture this, so the shared code calls back into this engine object for the save, the slave
// white-list read and the AoA form. The policy therefore holds only while this object lives.
void Protocol2640_15_43::SetUpRecordPolicy()
{
    // The same kSource is passed on its own to QueueSlaveDownload, which takes no policy.
    m_recordPolicy.source = protocol2640_15_43::kSource;
    // The save reads every parameter back, then confirms.
    m_recordPolicy.save = [this](bool slave) { return slave ? saveSlaveParameters() : saveMasterParameters(); };
    m_recordPolicy.readSlaveWhitelist = [this] { return readSlaveBeaconWhitelist(); };
    // AoaForm is handed over as a callback rather than a value, so the form is read whenever the
    // shared code calls it, not when the policy is set up.
    m_recordPolicy.aoa = [this] { return AoaForm(); };
    // Record acknowledgements name their module; an answered tag command's
    // says 0 whichever module answered; a slave wireless record needs its
    // frames taken and the white list read afterwards.
    m_recordPolicy.recordAckModule = true;
    m_recordPolicy.tagAckModule = false;
    m_recordPolicy.slaveWirelessNeedsFrames = true;
}

int Protocol2640_15_43::config2640()
{
    // Hands the whole policy to the shared delivery and returns its result unchanged; master and
    // slave are not told apart here.
    return record_delivery::Config(m_recordPolicy);
}

int Protocol2640_15_43::configMaster2640()
{
    // The bool picks the module in every shared call: false means the master, as here, and true
    // means the slave.
    return record_delivery::Drain(m_recordPolicy, false);
}

int Protocol2640_15_43::configSlave2640()
{
    return record_delivery::Drain(m_recordPolicy, true);
}

int Protocol2640_15_43::configMaster2640Unit(CControlParas* record)
{
    // A null record returns -1 without reaching the shared delivery; any other record goes on with
    // the master flag.
    return record != nullptr ? record_delivery::Unit(m_recordPolicy, false, record) : -1;
}

int Protocol2640_15_43::configSlave2640Unit(CControlParas* record)
{
    return record != nullptr ? record_delivery::Unit(m_recordPolicy, true, record) : -1;
}

int Protocol2640_15_43::configMaster2640Type(char* frame, int length)
{
    // The char frame is only reinterpreted as unsigned bytes, and length is passed on as given
    // with no check here.
    return record_delivery::SendFrame(m_recordPolicy, false, reinterpret_cast<const unsigned char*>(frame), length);
}

int Protocol2640_15_43::configSlave2640Type(char* frame, int length)
{
    return record_delivery::SendFrame(m_recordPolicy, true, reinterpret_cast<const unsigned char*>(frame), length);
}

int Protocol2640_15_43::unpackageMasterSX1278(const char* frame, int frameLength, const char* reply, int length)
{
    // Passes both the frame that was sent and the module's reply, each with its own length, so the
    // shared code has both to unpack the parameter answer.
    return record_delivery::ParameterReply(m_recordPolicy, false, reinterpret_cast<const unsigned char*>(frame), frameLength,
                                           reinterpret_cast<const unsigned char*>(reply), length);
}

int Protocol2640_15_43::unpackageSlaveSX1278(const char* frame, int frameLength, const char* reply, int length)
{
    return record_delivery::ParameterReply(m_recordPolicy, true, reinterpret_cast<const unsigned char*>(frame), frameLength,
                                           reinterpret_cast<const unsigned char*>(reply), length);
}

int Protocol2640_15_43::handleAsynAckMaster(ServerPacketType code, bool ok)
{
    // The ServerPacketType and the ok flag go through untouched; recordAckModule and tagAckModule
    // in the policy decide how the shared code acknowledges.
    return record_delivery::Acknowledge(m_recordPolicy, false, code, ok);
}

int Protocol2640_15_43::handleAsynAckSlave(ServerPacketType code, bool ok)
{
    return record_delivery::Acknowledge(m_recordPolicy, true, code, ok);
}

int Protocol2640_15_43::unpackageBootloaderDownloadCommandThrough(const int& size)
{
    // The size is taken by const reference and passed on with this engine's source; the record
    // policy is not involved in a slave download.
    return record_delivery::QueueSlaveDownload(protocol2640_15_43::kSource, size);
}

int Protocol2640_15_43::setSlaveSyncTimeStamp(char* timeBytes)
{
    // No length travels with the time bytes, so the caller's buffer must hold as many bytes as
    // QueueSlaveTime reads.
    return record_delivery::QueueSlaveTime(reinterpret_cast<const unsigned char*>(timeBytes));
}
