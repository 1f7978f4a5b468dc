/*
 * Defines the setting descriptors the store reads at start-up and confirms, each built by one of
 * the header's three macros. The two public address descriptors share the m_sendIpPublic text but
 * name different images. So a confirm through either one copies the shared text and only its own
 * image.
 */
#include "configurator/parameter_field.h"

namespace ParaField {
const CParaField kSendIpPublic = KYV_PARA_TEXT(m_sendIpPublic, m_sendIpPublicRaw);
// Same text member as kSendIpPublic, so setting either one changes the text the other reports;
// only the image differs.
const CParaField kSendIpPublicV2 = KYV_PARA_TEXT(m_sendIpPublic, m_sendIpPublicV2Raw);
const CParaField kSendPortPublic = KYV_PARA_FIELD(m_sendPortPublic, m_sendPortPublicRaw);
const CParaField kSendFrequentPublic = KYV_PARA_FIELD(m_sendFrequentPublic, m_sendFrequentPublicRaw);
const CParaField kSendSocketTypePublic = KYV_PARA_FIELD(m_sendSocketTypePublic, m_sendSocketTypePublicRaw);
const CParaField kWorkMode = KYV_PARA_FIELD(m_workMode, m_workModeRaw);
const CParaField kSendIpZibSniffer = KYV_PARA_TEXT(m_sendIpZibSniffer, m_sendIpZibSnifferRaw);
const CParaField kSendPortZibSniffer = KYV_PARA_FIELD(m_sendPortZibSniffer, m_sendPortZibSnifferRaw);
const CParaField kSendFrequentZibSniffer = KYV_PARA_FIELD(m_sendFrequentZibSniffer, m_sendFrequentZibSnifferRaw);
const CParaField kSendSocketTypeZibSniffer =
    KYV_PARA_FIELD(m_sendSocketTypeZibSniffer, m_sendSocketTypeZibSnifferRaw);
const CParaField kSendIpPrivate = KYV_PARA_TEXT(m_sendIpPrivate, m_sendIpPrivateRaw);
const CParaField kSendPortPrivate = KYV_PARA_FIELD(m_sendPortPrivate, m_sendPortPrivateRaw);
const CParaField kSendFrequentPrivate = KYV_PARA_FIELD(m_sendFrequentPrivate, m_sendFrequentPrivateRaw);
const CParaField kSendSocketTypePrivate = KYV_PARA_FIELD(m_sendSocketTypePrivate, m_sendSocketTypePrivateRaw);
const CParaField kVelkV2Scanmode = KYV_PARA_FIELD(m_velkV2Scanmode, m_velkV2ScanmodeRaw);
// No image, so width is 0: CopyField and SetPendingByte touch only the 32-bit value, and
// SetPendingImage copies no bytes.
const CParaField kVelkV2RssiThreshold = KYV_PARA_VALUE(m_velkV2RssiThreshold);
const CParaField kAlarmLedControl = KYV_PARA_FIELD(m_alarmLedControl, m_alarmLedControlRaw);
const CParaField kClose2640Mode = KYV_PARA_FIELD(m_close2640Mode, m_close2640ModeRaw);
const CParaField kApSendProtocolVersion = KYV_PARA_FIELD(m_apSendProtocolVersion, m_apSendProtocolVersionRaw);
const CParaField kAutoOrNormalMode = KYV_PARA_FIELD(m_autoOrNormalMode, m_autoOrNormalModeRaw);
} // namespace ParaField
