#ifndef KYV_START_APP_RADIO_FRONT_H
#define KYV_START_APP_RADIO_FRONT_H

#include <functional>

// The radio protocol front as the mode-1 start-up, the radio workers and the
// status query reach it: version read, protocol object, module
// initialisation, one pass of a job (0 report polling, 1 queued command
// records, 2 run message, 3 instruction list) on a device (0 master) and one
// parameter read. The radio protocol installs its operations at start-up; an
// operation not installed answers -1 and does nothing, so the stack runs
// (without the modules) before the engine is in.
struct SRadioFrontOps
{
    std::function<int()> readKyvVersion;
    std::function<int()> setVersion;
    std::function<int()> initProtocol;
    std::function<int(int job, int device)> read2640Data;
    // One parameter read (a ZibType code) of one module into the store.
    std::function<int(int device, int code)> read2640SerialData;
};

class CRadioFront
{
public:
    enum Job
    {
        kPollReports = 0,
        kCommands = 1,
        kRunMessage = 2,
        kInstructionList = 3,
    };

    // Replaces every operation (empty ones answer -1).
    static void Install(const SRadioFrontOps& ops);
    static int readKyvVersion();
    static int setVersion();
    static int initProtocol();
    static int read2640Data(int job, int device);
    static int read2640SerialData(int device, int code);
};

#endif
