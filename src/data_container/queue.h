#ifndef KYV_DATA_CONTAINER_QUEUE_H
#define KYV_DATA_CONTAINER_QUEUE_H

#include "data_container/net_queues.h"
#include "kyv_lora/device_records.h"

// The process-wide net send and receive queues and the tag report records.
using CQueue = CNetQueues<CZibInfo>;

#endif
