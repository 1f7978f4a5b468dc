#ifndef KYV_CONFIGURATOR_GATEWAY_SETTINGS_H
#define KYV_CONFIGURATOR_GATEWAY_SETTINGS_H

// Gateway settings a server sets with the same payload in both stacks; each
// stores its values (set, then confirm, which persists them) and answers 0,
// or -1 with nothing stored when the payload does not hold what it names.
namespace gateway_settings {

// Radio close mode (Close2640Mode): one byte.
int CloseMode(const unsigned char* payload, int n);
// Auto-or-normal mode; mode 1 also carries a selector and the send-protocol
// version, and with a selector of 2 or more the 3-byte pass-through version.
int AutoOrNormalMode(const unsigned char* payload, int n);
// Ethernet-or-4G mode and the SIM choice order: two bytes.
int NetworkMode(const unsigned char* payload, int n);
// Outer and inner configurator servers: per server a text length, the
// address text (at most maxOuter / maxInner bytes, a server address) and
// a 2-byte port; at least 10 bytes.
int ServerDestinations(const unsigned char* payload, int n, unsigned maxOuter, unsigned maxInner);

} // namespace gateway_settings

#endif
