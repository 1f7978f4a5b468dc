/*
 * Builds the simulated 15.43 modules: Make1543Module sets version form, version and channel count
 * through the protocol wrapper, QueueTagReport stamps and queues one 4.1 report body, and
 * CModulePair opens a master and a slave sim under one board root with the same version.
 */
#include "module/module_pair.h"

namespace kyvsim {

const Bytes k1543Version = {0x45, 0x31, 0x15, 0x01, 0x01, 0x02};

void Make1543Module(CProtocol1543Module& module, const Bytes& version, uint8_t channels)
{
    module.With([&](SProtocol1543State& p, SModuleState& s) {
        // Form 9 makes ShortVersion take bytes 0, 2 and 3 of the version.
        s.versionForm = 9;
        s.version = version;
        p.channelNumber = channels;
    });
}

Bytes QueueTagReport(CModuleSim& module, uint32_t address, uint32_t sequence)
{
    STagReport report;
    report.address = address;
    report.sequence = sequence;
    report.moduleTimeMs = WallClockMs();
    Bytes body = TagReportBody41(report);
    module.WithState([&](SModuleState& s) { s.newTagReports.push_back(body); });
    return body;
}

CModulePair::CModulePair(const std::string& boardRoot, uint8_t channels)
    : master(boardRoot + "/dev/ttyS1", EModuleRole::Master), slave(boardRoot + "/dev/ttyS2", EModuleRole::Slave),
      master1543(master), slave1543(slave)
{
    Make1543Module(master1543, k1543Version, channels);
    Make1543Module(slave1543, k1543Version, channels);
}

} // namespace kyvsim
