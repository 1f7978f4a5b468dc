#ifndef KYV_TEST_SLOT_KEYS_H
#define KYV_TEST_SLOT_KEYS_H

// The store's connection keys (slots 1 outer, 2 inner, 3 data, 4 other) as
// a case found them, put back when it ends: a key a case installed would
// otherwise seal the packets of every later case in the process.
#include "configurator/parameters_config.h"

#include <array>

namespace kyvtest {

class SlotKeysBack
{
public:
    SlotKeysBack()
    {
        for (unsigned char slot = 1; slot <= kSlots; ++slot)
        {
            CParametersConfig::GetInstance()->GetAESKey(m_keys[slot - 1].data(), slot);
        }
    }
    ~SlotKeysBack()
    {
        for (unsigned char slot = 1; slot <= kSlots; ++slot)
        {
            Key now{};
            CParametersConfig::GetInstance()->GetAESKey(now.data(), slot);
            // Only a changed slot: every key set also takes a new connection id.
            if (now != m_keys[slot - 1])
            {
                CParametersConfig::GetInstance()->SetAESKey(m_keys[slot - 1].data(), slot);
            }
        }
    }
    SlotKeysBack(const SlotKeysBack&) = delete;
    SlotKeysBack& operator=(const SlotKeysBack&) = delete;

private:
    static constexpr unsigned char kSlots = 4;
    using Key = std::array<unsigned char, 16>;
    std::array<Key, kSlots> m_keys{};
};

} // namespace kyvtest

#endif
