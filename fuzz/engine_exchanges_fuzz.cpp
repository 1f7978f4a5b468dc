// Module replies from the fuzz input to the exchanges of both mode-1
// engines: parameter reads of every reply form, the white-list, UUID and
// version reads, the flags, the instruction list and the device role. The
// module exchange is a link-time stand-in; a reply longer or shorter than
// its request expects, a failed exchange, or bytes past the buffer show up
// under the sanitizers. Results stay within what the operations promise and
// a white list never holds more than ten entries.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"
#include "configurator/parameters_config.h"
#include "module_exchange_standin.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

template <class Engine>
std::vector<std::function<int(Engine&)>> Operations()
{
    return {
        [](Engine& e) { return e.readMasterLora2640Number(); },        // number pair
        [](Engine& e) { return e.readSlaveSpreadingFactore(); },       // equal pair
        [](Engine& e) { return e.readMasterDirectedFrequency(); },     // sum triple
        [](Engine& e) { return e.readSlaveNodeParasB(); },             // node parameters
        [](Engine& e) { return e.readBeaconTimeOffset(kDeviceMaster); }, // three bytes
        [](Engine& e) { return e.readMinRptInterval(kDeviceSlave); },  // four bytes
        [](Engine& e) { return e.readMasterAoAInterval(); },           // value in byte 1
        [](Engine& e) { return e.readMasterCellNumberLow(); },
        [](Engine& e) { return e.readMasterBeaconWhitelist(); },
        [](Engine& e) { return e.readSlaveBeaconWhitelist(); },
        [](Engine& e) { return e.readMasterUUIDList(); },
        [](Engine& e) { return e.readKyvVersion(); },
        [](Engine& e) { return e.setMasterInNetOnOffFlag(5); },
        [](Engine& e) { return e.setSlaveLogoutNetFlag(); },
        [](Engine& e) { return e.readMasterInstructionList(); },
        [](Engine& e) { return e.set2640DeviceRole(kDeviceSlave); },
        [](Engine& e) { return e.read2640SerialData(kDeviceSlave, static_cast<ZibType>(97)); },
    };
}

void Check(bool ok)
{
    if (!ok)
    {
        abort();
    }
}

template <class Engine>
void Run(Engine& engine, uint8_t selector)
{
    static const auto operations = Operations<Engine>();
    const int result = operations[selector % operations.size()](engine);
    Check(result == 0 || result == -1);
    const CParameterKyvLora set = CParametersConfig::GetInstance()->GetKyvLoraParameters();
    Check(set.m_beaconUuidWhiteList.size() <= 10 && set.m_beaconUuidWhiteListSlave.size() <= 10);
    Check(static_cast<size_t>(set.m_beaconUuidWhiteListNumber) == set.m_beaconUuidWhiteList.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        static char root[] = "/tmp/kyv-fuzz-engine-exchanges-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        return true;
    }();
    (void)ready;
    static Protocol2640_15_43* e43 = new Protocol2640_15_43();
    static Protocol2640_15_45* e45 = new Protocol2640_15_45();
    if (size < 1)
    {
        return 0;
    }
    fuzz_exchange::Reset(data + 1, size - 1);
    if (data[0] & 0x80)
    {
        Run(*e45, data[0]);
    }
    else
    {
        Run(*e43, data[0]);
    }
    return 0;
}
