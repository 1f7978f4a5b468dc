#ifndef KYV_START_APP_START_APP_H
#define KYV_START_APP_START_APP_H

#include "start_app/link_loss.h"
#include "util/mutex.h"

#include <atomic>
#include <string>

// The mode-1 start-up sequence: periods, radio modules, node lists and clock,
// server protocol and MQTT client with the gateway's topics and the key
// request, the upgrade result of a previous start, then the radio and network
// worker threads. No step depends on an earlier one's success; only a worker
// thread that cannot be created has a consequence (the restart script).
class StartApp
{
public:
    static StartApp* getStartApp();

    // The whole sequence in its order (what the entry runs in mode 1).
    int runMode1();

    int initData();
    int init2640();
    static void installRadioEngine();
    int initNet();
    int initUdp();
    int handlesystemUploadFlags();
    int start2640Thread();
    int startNetThread();
    int startFrpThread();
    int startCheckNet();
    int reConnect() { return 0; }

    static std::string UpTopic(const std::string& macHex) { return "KYV/" + macHex + "/UP/4928"; }
    static std::string DownTopic(const std::string& macHex) { return "KYV/" + macHex + "/DOWN/4928"; }

    static constexpr const char* kRestartScript = "/home/zelmor_kyv/restart_kyv.sh";
    static constexpr const char* kLedScript = "/home/zelmor_kyv/turn_led.sh";
    static constexpr const char* kRestartLog = link_loss::kRestartLog;
    static constexpr const char* k4GLog = "/home/log.txt";

    StartApp() {}

private:
    // Runs the daemon's restart script when a worker's creation failed.
    static void restartOnFailure(int createResult);

    static std::atomic<StartApp*> m_instance;
    static CMutex m_mutex;
};

#endif
