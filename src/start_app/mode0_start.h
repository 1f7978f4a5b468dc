#ifndef KYV_START_APP_MODE0_START_H
#define KYV_START_APP_MODE0_START_H

// The mode-0 start of the daemon's entry: the configurator service, the
// module API, the configurator's threads and, below send-protocol version
// 21, the module threads. No step's result stops the sequence.
int RunMode0();

#endif
