#ifndef KYV_KYV_LORA_DEVICE_TYPE_H
#define KYV_KYV_LORA_DEVICE_TYPE_H

// Which radio module a record came from or a command goes to: 0 the master;
// the per-module operations treat every other value as the slave.
enum DeviceType : int
{
    kDeviceMaster = 0,
    kDeviceSlave = 1,
};

#endif
