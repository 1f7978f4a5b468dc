#ifndef KYV_NET_NET_QUEUE_H
#define KYV_NET_NET_QUEUE_H

#include "data_container/net_queues.h"
#include "kyv_lora/device_records.h"

// The MQTT stack's net queues and tag record vector.
using CQueue = CNetQueues<CZibInfo>;

#endif
