#ifndef KYV_CONFIGURATOR_PARAMETER_FIELD_H
#define KYV_CONFIGURATOR_PARAMETER_FIELD_H

#include "kyv_lora/parameter_kyv_lora.h"

#include <string>
#include <type_traits>

// Where one setting lives in a CParameterKyvLora: its 32-bit value, its text
// (address settings) and its big-endian image, each optional. The store's
// generic operations (set, confirm, start-up read, persistence) work on these
// descriptors, so a setting is one table row instead of a copied function.
struct CParaField
{
    using ImageOf = unsigned char* (*)(CParameterKyvLora&);

    int CParameterKyvLora::*value;
    std::string CParameterKyvLora::*text;
    ImageOf image;
    int width; // image bytes; 0 without an image

    const unsigned char* Image(const CParameterKyvLora& set) const
    {
        return image(const_cast<CParameterKyvLora&>(set));
    }
};

// How a confirm line prints the newly active value.
enum class CConfirmPrint
{
    None,     // no line
    Signed,   // the 32-bit value in signed decimal
    Unsigned, // the 32-bit value in unsigned decimal
};

// One setting's confirm: copy pending to active, persist under `uciKey` (none
// when null), then print "<INFO>\t<Configurator>\t" + label + value.
struct CParaSetting
{
    CParaField field;
    const char* uciKey;
    const char* label;
    CConfirmPrint print;
};

namespace kyv_para_detail {
template <typename T>
constexpr bool kIsByteImage = std::is_same<std::remove_all_extents_t<T>, unsigned char>::value;
}

// The image accessor and width of a byte or byte-array member.
#define KYV_PARA_IMAGE_OF(imageMember)                                                                  \
    [](CParameterKyvLora& set) -> unsigned char* {                                                      \
        static_assert(kyv_para_detail::kIsByteImage<decltype(CParameterKyvLora::imageMember)>,          \
                      "an image is a byte or a byte array");                                            \
        return reinterpret_cast<unsigned char*>(&set.imageMember);                                      \
    },                                                                                                  \
        static_cast<int>(sizeof(CParameterKyvLora::imageMember))

// A value field with its byte image.
#define KYV_PARA_FIELD(valueMember, imageMember) \
    CParaField { &CParameterKyvLora::valueMember, nullptr, KYV_PARA_IMAGE_OF(imageMember) }
// An address text with its byte image.
#define KYV_PARA_TEXT(textMember, imageMember) \
    CParaField { nullptr, &CParameterKyvLora::textMember, KYV_PARA_IMAGE_OF(imageMember) }
// A value without an image.
#define KYV_PARA_VALUE(valueMember) \
    CParaField { &CParameterKyvLora::valueMember, nullptr, nullptr, 0 }

// The fields the store itself reads at start-up and confirms. Further settings
// are described the same way where their operations live.
namespace ParaField {
extern const CParaField kSendIpPublic;       // text + 4-byte address image
extern const CParaField kSendIpPublicV2;     // text + 256-byte text image
extern const CParaField kSendPortPublic;
extern const CParaField kSendFrequentPublic;
extern const CParaField kSendSocketTypePublic;
extern const CParaField kWorkMode;
extern const CParaField kSendIpZibSniffer;   // text + 256-byte text image
extern const CParaField kSendPortZibSniffer;
extern const CParaField kSendFrequentZibSniffer;
extern const CParaField kSendSocketTypeZibSniffer;
extern const CParaField kSendIpPrivate;      // text + 4-byte address image
extern const CParaField kSendPortPrivate;
extern const CParaField kSendFrequentPrivate;
extern const CParaField kSendSocketTypePrivate;
extern const CParaField kVelkV2Scanmode;
extern const CParaField kVelkV2RssiThreshold;
extern const CParaField kAlarmLedControl;
extern const CParaField kClose2640Mode;
extern const CParaField kApSendProtocolVersion;
extern const CParaField kAutoOrNormalMode;
} // namespace ParaField

#endif
