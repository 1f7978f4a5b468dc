/*
 * Holds every text the configuration tool prints, grouped by screen: login, port choice, the menu
 * loop, the parameter read-out table, and the prompts, echo prefixes and range messages of each
 * menu function. Most messages are pieces that are printed around numbers, so a single output line
 * is built from several constants. Arrays are indexed by the value they describe. SEntryTexts
 * bundles the three texts that one entry dialogue needs.
 */
#ifndef KYV_TOOLS_SERIALCFG_TEXTS_H
#define KYV_TOOLS_SERIALCFG_TEXTS_H

// Every text the tool shows, in UTF-8 as the engineers know them: the boxes
// are 113 columns wide, prompts start with "|  " and end without a line break.

namespace serialcfg {
namespace text {

// Prompt, message prefix and out-of-range message of one entry.
struct SEntryTexts
{
    const char* prompt;
    const char* prefix;
    const char* outOfRange;
};

// ---- boxes -----------------------------------------------------------------
// The bar line and the empty box line without their leading line break.
constexpr const char* kBarNoBreak = "|***************************************************************************************************************|";
constexpr const char* kEmptyNoBreak = "|                                                                                                               |";
// kBar and kEmpty are the NoBreak lines with a line break in front, so printing them one after
// another stacks a frame line by line.
constexpr const char* kBar = "\n" "|***************************************************************************************************************|";
constexpr const char* kEmpty = "\n" "|                                                                                                               |";

// ---- login -----------------------------------------------------------------
constexpr const char* const kBanner[] = {
    "\n|                                     Version:  1.2                                                             |",
    "\n|                                     Created:  03/18/2019 02:44:26 PM                                          |",
    "\n|                                     断网离线模式下Ap串口配置cc2640工具                                        |",
    "\n|                                     请输入20个字符以内的密码                                                  |",
};
// The three attempt pieces frame two numbers: which wrong entry this was and how many chances are
// left.
constexpr const char* kAttemptHead = "|                                    第";
constexpr const char* kAttemptMiddle = "次密码输入错误，你还有";
constexpr const char* kAttemptTail = "次机会！                                         |";
// Shown once no chances remain.
constexpr const char* kRefused = "|                               密码错误，您没有配置权限！！！请联系技术人员！！！                              |";

// ---- port choice -----------------------------------------------------------
constexpr const char* kMasterDevice = "主路设备";
constexpr const char* kSlaveDevice = "从路设备";
// Asks for m (master path) or s (slave path); a single-path station is to be answered m. Like
// every prompt, it ends without a line break so the answer is typed on the same line.
constexpr const char* kChoosePort = "|  请选择需要配置的设备通道（主路m，从路：s）（如果是只有一路的原来的老基站，请选择主路m ！！）：";
constexpr const char* kChoseSlave = "|  选择的是从路设备 ";
constexpr const char* kChoseMaster = "|  选择的是主路设备";
// The reply to any answer other than the two letters.
constexpr const char* kPortWrong = "|  输入的设备通道错误，请重新输入！";

// ---- menu loop -------------------------------------------------------------
constexpr const char* kMenuTitle = "\n|                                        请选择需要配置的功能编号                                               |";
// Thirty-two numbered functions laid out in columns; function 17 saves the configuration and
// exits.
constexpr const char* const kMenuItems[] = {
    "\n|  （1）. 配置基站编号        （2）. 配置覆盖模式         （3）. 配置中心频点1       （4）. 配置中心频点2       |",
    "\n|  （5）. 配置导向广播频点    （6）. 配置小区编号高位     （7）. 配置小区编号低位    （8）. 配置GPS功能开/关    |",
    "\n|  （9）. 配置GPS运动上报间隔 （10）.配置GPS休眠上报间隔  （11）.配置基站状态        （12）.配置节点参数        |",
    "\n|  （13）.配置Beacon白名单    （14）.配置基站自检间隔     （15）.配置激活/网络覆盖/无线通信开关                 |",
    "\n|  （16）.配置基站注销功能    （17）.保存配置并退出       （18）.配置发送功率等级    （19）.配置设备支持功能    |",
    "\n|  （20）.配置基站编号高位    （21）.配置同步广播间隔     （22）.配置同步广播频点    （23）.配置同步广播偏移量  |",
    "\n|  （24）.配置PingSlot间隔    （25）.配置基站功耗模式     （26）.配置基站功率自适应  （27）.配置RxDelay         |",
    "\n|   (28) .配置白名单版本号    （29）.通道CW测试            (30) .配置导向广播功率    （31）.配置大覆盖上报间隔  |",
    "\n|   (32) .配置通道切换阈值                                                                                      |",
};
constexpr const char* kMenuPrompt = "|  请输入功能编号：";
// The range message prints the menu's lowest and highest function numbers between these three
// pieces.
constexpr const char* kMenuRangeHead = "\n|                                你输入的功能编号不在 ";
constexpr const char* kMenuRangeDash = " -- ";
constexpr const char* kMenuRangeTail = " 之内，请重新输入！                                |";
// Asked after a white-list change; kWhiteListWrongAnswer is the reply to any answer other than y
// or n.
constexpr const char* kWhiteListAgain = "|  是否需要继续配置白名单？是（y）/否（n）:";
constexpr const char* kWhiteListWrongAnswer = "|  输入有误，请重新输入！";
// y goes back to the menu and n leaves with kLeftOk; kContinueWrong is the reply to anything else.
constexpr const char* kContinueQuestion = "|  是否需要继续配置其他参数？配置（y）/退出（n）：";
constexpr const char* kLeftOk = "\n|  退出成功！！！                                                                                               |";
constexpr const char* kContinueWrong = "\n|  输入错误，请输入 y 或者 n .                                                                                  |";

// ---- read-out --------------------------------------------------------------
constexpr const char* kWhiteListReadHead = "获取第 ";
constexpr const char* kWhiteListReadTail = " 条Beacon白名单失败！ret = ";
// The coverage codes the read-out can show; kCoverageError is used for a code that matches none of
// them.
constexpr const char* kCoverageError = "CoverageArea Error!";
constexpr const char* kCoverageS3L = "S3L";
constexpr const char* kCoverageS3XL = "S3XL";
constexpr const char* kCoverage4S = "4S";
constexpr const char* kCoverageXS = "XS";
constexpr const char* kCoverageS = "S";
constexpr const char* kCoverageM = "M";
constexpr const char* kCoverageL = "L";
constexpr const char* kWorkModeDefault = "默认值 0xFF 模式";
// Work modes 0 to 4.
constexpr const char* const kWorkModes[] = {
    "正常模式",
    "激活模式",
    "注销模式",
    "网络覆盖模式",
    "无线通信关闭模式",
};
// Power modes 0 to 2.
constexpr const char* const kPowerModes[] = {
    "基站标准功耗模式",
    "基站太阳能功耗模式",
    "基站低功耗模式",
};
constexpr const char* kError = "Error!";
// Transmit power levels 1 to 3.
constexpr const char* const kTxPowerLevels[] = {
    "发送功率等级 P1（20dbm）",
    "发送功率等级 P2（25dbm）",
    "发送功率等级 P3（30dbm）",
};
// The support-function line joins one text from each of four pairs: model, backup power, channels
// and 4G. The first three end in a full-width comma, so the parts read as one sentence closed by
// the 4G part.
constexpr const char* kModelKyv1p = "KYV1P，";
constexpr const char* kModelKyv2p = "KYV2P，";
constexpr const char* kModelUnknown = "未知设备型号，";
constexpr const char* kBackupYes = "支持备用电源，";
constexpr const char* kBackupNo = "不支持备用电源，";
constexpr const char* kChannelsBoth = "支持主路设备和从路设备，";
constexpr const char* kChannelsMaster = "仅支持主路设备，";
constexpr const char* k4gYes = "支持4G功能";
constexpr const char* k4gNo = "不支持4G功能";
// Alarm flags 0 to 3, then any other value.
constexpr const char* const kAlarmTexts[] = {
    " (报警标志位功能关闭)",
    " (打开一键报警功能)",
    " (打开防拆报警功能)",
    " (打开一键报警，和防拆报警功能)",
    " (未知报警标志位功能)",
};
// Indicator functions 0 to 3, then any other value.
constexpr const char* const kLedTexts[] = {
    " (LED指示灯功能关闭)",
    " (打开通信指示灯功能)",
    " (打开电量指示灯功能)",
    " (打开通信，电量指示灯功能)",
    " (未知指示灯功能)",
};
// Each suffix begins with a space so it can follow a printed on/off value directly.
constexpr const char* kFlagOn = " (开)";
constexpr const char* kFlagOff = " (关)";
// The help box under the header gives the 0-255 entry range and examples: a value is typed as it
// is meant, a coverage mode by its letters, and a yes/no question by y or n.
constexpr const char* const kHelpLines[] = {
    "\n|               Ruvo基站参数配置功能（小区编号高位/导向广播频点1/2），取值范围（0-255），十进制数               |",
    "\n|               例：配置小区编号高位时，输入的值就是将要配置的值，输入100，配置值为100                          |",
    "\n|               例：配置覆盖模式时有 XS  S  M 三种模式，需要配置成 M 模式，就只输入  M  即可                    |",
    "\n|               例：询问是否要继续配置是（y）/否（n），只需要输入 n 即可                                        |",
};
constexpr const char* kVersionHead = "\n|                                      ";
constexpr const char* kVersionLabel = " 基站/网关版本号：";
constexpr const char* kCurrentParameters = "\n|基站当前参数如下：                                                                                             |";
// Table rows (1) to (28), in display order.
constexpr const char* kRowLoraNumber = "\n|(1). 基站编号：-------------------------->   ";
constexpr const char* kRowCoverage = "\n|(2). 覆盖范围：-------------------------->   ";
constexpr const char* kRowCentral1 = "\n|(3). 中心频点1：------------------------->   ";
constexpr const char* kRowCentral2 = "\n|(4). 中心频点2：------------------------->   ";
constexpr const char* kRowDirect1 = "\n|(5). 导向广播频点1：--------------------->   ";
constexpr const char* kRowDirect2 = "\n|(6). 导向广播频点2：--------------------->   ";
constexpr const char* kRowCellHigh = "\n|(7). 小区编号高位：---------------------->   ";
constexpr const char* kRowCellLow = "\n|(8). 小区编号低位：---------------------->   ";
constexpr const char* kRowGpsOnOff = "\n|(9). GPS开/关: -------------------------->   ";
constexpr const char* kRowGpsActive = "\n|(10).GPS运动定位间隔：------------------->   ";
constexpr const char* kRowGpsSleep = "\n|(11).GPS休眠定位间隔：------------------->   ";
constexpr const char* kRowConfigStatus = "\n|(12).基站配置状态：---------------------->   ";
constexpr const char* kRowSelfCheck = "\n|(13).基站自检间隔：---------------------->   ";
constexpr const char* kRowWorkMode = "\n|(14).基站工作模式：---------------------->   ";
constexpr const char* kRowLoraNumberHigh = "\n|(15).基站编号高位：---------------------->   ";
constexpr const char* kRowBeaconInterval = "\n|(16).基站同步广播间隔：------------------>   ";
constexpr const char* kRowBeaconFreq = "\n|(17).基站同步广播频点：------------------>   ";
constexpr const char* kRowBeaconOffset = "\n|(18).基站同步广播偏移量：---------------->   ";
constexpr const char* kRowPowerMode = "\n|(19).基站功耗模式：---------------------->   ";
constexpr const char* kRowPowerAdaptive = "\n|(20).基站回复终端功率自适应标志位：------>   ";
constexpr const char* kRowRxDelay = "\n|(21).基站RxDelay：----------------------->   ";
constexpr const char* kRowPingSlot = "\n|(22).基站PublicPingSlot：---------------->   ";
constexpr const char* kRowTxPower = "\n|(23).基站发送功率等级：------------------>   ";
constexpr const char* kRowSupport = "\n|(24).基站支持功能：---------------------->   ";
constexpr const char* kRowUuidVersion = "\n|(25).基站白名单版本号：------------------>   ";
constexpr const char* kRowMinRpt = "\n|(26).大覆盖基站最小上报间隔：------------>   ";
constexpr const char* kRowDirectPwr = "\n|(27).大覆盖基站导向广播功率：------------>   ";
constexpr const char* kRowLcNetWorkMode = "\n|(27).大覆盖网络覆盖模式：---------------->   ";
constexpr const char* kRowSf = "\n|(27).大覆盖扩频因子：-------------------->   ";
// The threshold is signed, -128 to 0, and ReadSLchannelSwitchThreshold reads it into an int32_t,
// unlike the other reads, which are unsigned.
constexpr const char* kRowThreshold = "\n|(28).大覆盖通道切换阈值：---------------->   ";
// Class A, B and C rows.
constexpr const char* const kClassRows[] = {
    "\n|(29).A类节点参数-> 最大上报数量：",
    "\n|(30).B类节点参数-> 最大上报数量：",
    "\n|(31).C类节点参数-> 最大上报数量：",
};
constexpr const char* kClassMotion = " 运动上报间隔：";
constexpr const char* kClassRest = "  休眠上报间隔：";
constexpr const char* kClassAlarm = "  报警标志位：";
constexpr const char* kClassLed = "  指示灯功能：";
// A beacon row prints (n).Beacon number, then the UUID, Major, MinorStart and MinorEnd, each after
// its label.
constexpr const char* kBeaconRowHead = "\n|(";
constexpr const char* kBeaconNumber = ").Beacon编号：";
constexpr const char* kBeaconUuid = " UUID:";
constexpr const char* kBeaconMajor = "   Major:";
constexpr const char* kBeaconMinorStart = "   MinorStart:";
constexpr const char* kBeaconMinorEnd = "   MinorEnd:";

// ---- menu functions --------------------------------------------------------
constexpr const char* kFailed = " 失败!ret = ";
// Outcome suffixes printed after a prefix and the value sent. The failure suffix above ends in
// "ret = " so the return code follows it. The two success texts differ only by a trailing space.
constexpr const char* kSucceeded = " 成功！";
constexpr const char* kSucceededSpace = " 成功！ ";
constexpr const char* kSeparator = "_";
// Prompt, message prefix and out-of-range message of the plain entries.
constexpr SEntryTexts kLoraNumber = {
    "|  输入基站编号(范围：1-255)：",
    "|  配置基站编号：",
    "|  输入的基站编号超出了范围，请重新输入！",
};
// The high and low halves of the cell number each take 1 to 255.
constexpr SEntryTexts kCellHigh = {
    "|  输入小区编号高位(范围：1-255)：",
    "|  配置小区编号高位：",
    "|  配置小区编号高位超出了范围，请重新输入！",
};
constexpr SEntryTexts kCellLow = {
    "|  输入小区编号低位(范围：1-255)：",
    "|  配置小区编号低位：",
    "|  配置小区编号低位超出了范围，请重新输入！",
};
// Entered in minutes, from 1 to 65535.
constexpr SEntryTexts kSelfCheck = {
    "|  输入自检间隔(单位为分钟，范围：1-65535)：",
    "|  配置基站自检间隔：",
    "|  配置基站自检间隔超出了范围，请重新输入！",
};
// Levels 1 to 3 match kTxPowerLevels entries 0 to 2, so level 2 shows entry 1.
constexpr SEntryTexts kTxPower = {
    "|  输入发送功率等级(范围：1-3)：",
    "|  配置发送功率等级：",
    "|  输入的发送功率等级范围错误，请重新输入！",
};
// Unlike the station number (1-255), its high byte also accepts 0.
constexpr SEntryTexts kLoraNumberHigh = {
    "|  输入基站编号高位(范围：0-255)：",
    "|  配置基站编号高位：",
    "|  输入的基站编号高位超出了范围，请重新输入！",
};
constexpr SEntryTexts kBeaconInterval = {
    "|  输入同步广播间隔(范围：1-255)：",
    "|  配置同步广播间隔：",
    "|  输入的同步广播间隔超出了范围，请重新输入！",
};
// Entered as a frequency from 470 to 510, while ReadBeaconSignalCentralFreq returns the module's
// offset byte without the band base.
constexpr SEntryTexts kBeaconFreq = {
    "|  输入同步广播频点(范围：470-510)：",
    "|  配置同步广播频点：",
    "|  输入的同步广播频点超出了范围，请重新输入！",
};
constexpr SEntryTexts kBeaconTimeOffset = {
    "|  输入同步广播偏移量(范围：0-65535)：",
    "|  配置同步广播偏移量：",
    "|  输入的同步广播偏移量超出了范围，请重新输入！",
};
constexpr SEntryTexts kPingSlot = {
    "|  输入PublicPingSlot周期(范围：0-255)：",
    "|  配置PublicPingSlot周期：",
    "|  输入的PublicPingSlot周期超出了范围，请重新输入！",
};
// The answers 0, 1 and 2 match the kPowerModes entries in order.
constexpr SEntryTexts kPowerMode = {
    "|  输入功耗模式(标准模式：0   太阳模式：1  低功耗模式：2)：",
    "|  配置功耗模式：",
    "|  输入的功耗模式超出了范围，请重新输入！",
};
constexpr SEntryTexts kPowerAdaptive = {
    "|  是否需要开启基站功率自适应？(y/n)：",
    "|  配置基站功率自适应：",
    "|  输入的基站功率自适应超出了范围，请重新输入！",
};
constexpr SEntryTexts kRxDelay = {
    "|  输入RxDelay(范围：0-255)：",
    "|  配置RxDelay：",
    "|  输入的RxDelay超出了范围，请重新输入！",
};
// Only 0 to 7 are accepted.
constexpr SEntryTexts kUuidVersion = {
    "|  输入UUIDVersion(范围：0-7)：",
    "|  配置UUIDVersion：",
    "|  输入的UUIDVersion超出了范围，请重新输入！",
};
constexpr SEntryTexts kDirectPwr = {
    "|  输入导向广播功率值(范围：0-22)：",
    "|  配置导向广播功率值：",
    "|  输入的导向广播功率值超出了范围，请重新输入！",
};
// The only range in the tool that goes below zero.
constexpr SEntryTexts kThreshold = {
    "|  输入通道切换阈值(范围：-128～0)：",
    "|  配置通道切换阈值：",
    "|  输入的通道切换阈值超出了范围，请重新输入！",
};
constexpr SEntryTexts kConfigStatus = {
    "|  输入配置基站状态(范围：0-3)：",
    "|  配置基站状态：",
    "|  配置基站状态超出了范围，请重新输入！",
};
constexpr SEntryTexts kGpsOnOff = {
    "|  输入GPS开（1）/关（0）：",
    "|  配置GPS开/关：",
    "|  配置GPS开/关输入超出了范围，请重新输入！",
};
// Channel 1 or 2 chooses request 0x67D1 or 0x67D2 of the tool's table, which is answered 89 56 and
// one byte. kCwOk, or kCwFailed with the return code, completes the line.
constexpr SEntryTexts kCw = {
    "|  输入需要测试CW的通道号(1/2)：",
    "|  开启通道：",
    "|  输入的通道号超出了范围，请重新输入！",
};
constexpr const char* kCwOk = " CW  测试成功！";
constexpr const char* kCwFailed = " CW  测试失败!ret = ";
// Central frequency prompts by band: 470-520, 920-929, 430-441.
constexpr const char* const kCentral1Prompts[] = {
    "|  输入中心频点1（范围：470-520）：",
    "|  输入中心频点1（范围：920-929）：",
    "|  输入中心频点1（范围：430-441）：",
};
// Indexed by band in the order listed: 0 for 470-520, 1 for 920-929, 2 for 430-441.
constexpr const char* const kCentral2Prompts[] = {
    "|  输入中心频点2（范围：470-520）：",
    "|  输入中心频点2（范围：920-929）：",
    "|  输入中心频点2（范围：430-441）：",
};
constexpr const char* kCentral1Prefix = "|  配置中心频点1：";
constexpr const char* kCentral2Prefix = "|  配置中心频点2：";
// Each message covers two refusals: a frequency outside the band, or one equal to the other
// central frequency, for instance 480 entered for both.
constexpr const char* kCentral1Range = "|  输入的中心频点1超出了范围，或者和中心频点2相等，请重新输入！";
constexpr const char* kCentral2Range = "|  输入的中心频点2超出了范围，或者和中心频点1相等，请重新输入！";
// Directed-broadcast prompts by band: 470-520, 919-929, 415-455.
constexpr const char* const kDirect1Prompts[] = {
    "|  输入导向广播频点1(范围：470-520)：",
    "|  输入导向广播频点1(范围：919-929)：",
    "|  输入导向广播频点1(范围：415-455)：",
};
// In two bands the directed-broadcast limits are wider than the central ones: 919 against 920, and
// 415-455 against 430-441.
constexpr const char* const kDirect2Prompts[] = {
    "|  输入导向广播频点2(范围：470-520)：",
    "|  输入导向广播频点2(范围：919-929)：",
    "|  输入导向广播频点2(范围：415-455)：",
};
constexpr const char* kDirect1Range = "|  输入的导向广播1超出了范围，请重新输入！ ";
// Only the second directed frequency's message mentions being equal to the first.
constexpr const char* kDirect2Range = "|  输入的导向广播2超出了范围或者和导向广播频点1相等，请重新输入！";
// Both outcome lines print the two frequencies after kDirectPrefix; the success middle piece has
// one extra trailing space.
constexpr const char* kDirectPrefix = "|  配置导向广播频点1：";
constexpr const char* kDirectFailedMiddle = "  导向广播频点2：";
constexpr const char* kDirectOkMiddle = "  导向广播频点2： ";
// Two sets of coverage choices: S, M and L, or XS, S and M. kCoverageRange starts with a space so
// it can follow the echoed entry.
constexpr const char* kCoveragePromptE = "|  输入覆盖范围（S  M  L）：";
constexpr const char* kCoveragePrompt = "|  输入覆盖范围（XS  S  M）：";
constexpr const char* kCoveragePrefix = "|  配置覆盖范围：";
constexpr const char* kCoverageRange = " 超出了范围，请重新输入！";
constexpr const char* kGpsActivePrompt = "|  输入GPS运动上报间隔（范围：0-65535 单位/s）：";
// The motion interval accepts 0; the sleep interval starts at 1.
constexpr const char* kGpsSleepPrompt = "|  输入GPS休眠上报间隔（范围：1-65535 单位/s）：";
constexpr const char* kGpsActivePrefix = "|  配置GPS运动上报间隔：";
constexpr const char* kGpsSleepPrefix = "|  配置GPS休眠上报间隔：";
constexpr const char* kGpsActiveRange = "|  配置GPS运动上报间隔超出了范围，请重新输入！";
constexpr const char* kGpsSleepRange = "|  配置GPS休眠上报间隔超出了范围，请重新输入！";
// The features come in off/on pairs: even numbers switch a feature off, odd numbers switch it on.
// The pairs are activation, network coverage and wireless communication.
constexpr const char* const kOnOffHelp[] = {
    "|  说明：   0：关闭激活入网模式   1：开启激活入网模式;",
    "|           2：关闭网络覆盖模式   3：开启网络覆盖模式;",
    "|           4：关闭无线通信功能   5：开启无线通信功能;",
};
constexpr const char* kOnOffPrompt = "|  输入功能编号(范围：0-5)：";
constexpr const char* kFunctionRange = "|  输入的功能编号超出了范围，请重新输入！";
// Outcome lines of functions 0 to 5.
constexpr const char* const kOnOffFailed[] = {
    "|  关闭激活入网模式失败！",
    "|  开启激活入网模式失败！",
    "|  关闭网络覆盖模式失败！",
    "|  开启网络覆盖模式失败！",
    "|  关闭无线通信功能失败！",
    "|  开启无线通信功能失败！",
};
// Both outcome arrays are indexed by the function number 0 to 5, so 3 reports that network
// coverage was switched on.
constexpr const char* const kOnOffOk[] = {
    "|  关闭激活入网模式成功！",
    "|  开启激活入网模式成功！",
    "|  关闭网络覆盖模式成功！",
    "|  开启网络覆盖模式成功！",
    "|  关闭无线通信功能成功！",
    "|  开启无线通信功能成功！",
};
// The log-out function takes only 0 (off) and 1 (on), which are the indexes of kOutFailed and
// kOutOk.
constexpr const char* kOutHelp = "|  说明：  0：关闭注销出网功能    1：开启注销出网功能";
constexpr const char* kOutPrompt = "|  输入功能编号：";
constexpr const char* const kOutFailed[] = {
    "|  关闭注销出网功能失败！",
    "|  开启注销出网功能失败！",
};
constexpr const char* const kOutOk[] = {
    "|  关闭注销出网功能成功！",
    "|  开启注销出网功能成功！",
};
// Classes A, B and C index kClassPrefixes as 0, 1 and 2, the same numbers ReadClassNodeParameters
// takes.
constexpr const char* kClassPrompt = "|  输入组类(A  B  C)：";
constexpr const char* kClassRange = "|  输入组类超出了范围, 请重新输入！";
// A node class takes a report count of 1 to 7, motion and rest intervals of 1 to 65535, then alarm
// and indicator functions of 0 to 3. Those last values match kAlarmTexts and kLedTexts entries 0
// to 3.
constexpr const char* kCountPrompt = "|  输入最大上报数量(范围：1-7)：";
constexpr const char* kCountRange = "|  输入最大上报数量超出了范围, 请重新输入！";
constexpr const char* kMotionPrompt = "|  输入运动上报间隔（1-65535）：";
constexpr const char* kMotionRange = "|  输入运动上报间隔超出了范围, 请重新输入！";
constexpr const char* kRestPrompt = "|  输入休眠上报间隔（1-65535）：";
constexpr const char* kRestRange = "|  输入休眠上报间隔超出了范围, 请重新输入！";
constexpr const char* kAlarmHelp = "|  报警标志位功能-->关闭报警：0，打开一键报警：1，打开防拆报警：2，两者都打开：3";
constexpr const char* kAlarmPrompt = "|  输入报警标志位：";
constexpr const char* kAlarmRange = "|  输入报警标志位超出了范围, 请重新输入！";
constexpr const char* kLedHelp = "|  指示灯功能-->关闭指示灯功能：0，打开通信指示灯：1，打开电量不足指示灯：2，两者都打开：3";
constexpr const char* kLedPrompt = "|  输入指示灯功能：";
constexpr const char* kLedRange = "|  输入LED指示灯功能超出了范围, 请重新输入！";
constexpr const char* const kClassPrefixes[] = {
    "|  配置A类节点参数：",
    "|  配置B类节点参数：",
    "|  配置C类节点参数：",
};
// 1 adds or changes an entry and 0 deletes one; entries are numbered 1 to 10, and a UUID takes 16
// bytes.
constexpr const char* kWhiteListChoose = "|  选择操作白名单功能（添加/修改：1，删除：0）:";
constexpr const char* kWhiteListChooseRange = "|  选择功能超出了范围,请重新输入！";
constexpr const char* kUuidNumberPrompt = "|  输入UUID编号（范围：1-10）：";
constexpr const char* kUuidNumberRange = "|  输入UUID编号超出了范围, 请重新输入！";
constexpr const char* kUuidPrompt = "|  输入UUID（16个Bytes）：";
constexpr const char* kUuidRange = "|  输入UUID错误,可能长度不够16 Byte,请检查并重新输入！";
constexpr const char* kMajorPrompt = "|  输入Major（范围：0-65535）:";
constexpr const char* kMajorRange = "|  输入Major超出了范围,请重新输入！";
constexpr const char* kMinorStartPrompt = "|  输入Minor_Start（范围：0-65535）:";
constexpr const char* kMinorStartRange = "|  输入Minor_Start超出了范围,请重新输入！";
constexpr const char* kMinorEndPrompt = "|  输入Minor_End（范围：0-65535）:";
constexpr const char* kMinorEndRange = "|  输入Minor_End超出了范围,请重新输入！";
constexpr const char* kWhiteListAddPrefix = "|  配置白名单：";
// A deletion is refused if the number is out of range or that entry is already deleted.
constexpr const char* kDeleteNumberRange = "|  输入UUID编号超出了范围或者该编号的Beacon白名单已经删除了, 请重新输入！";
constexpr const char* kWhiteListDeletePrefix = "|  删除白名单：";
constexpr const char* kEntryWrong = "|  输入错误，请重新输入！";
// Support answers: model 1 or 2, backup battery y/n, a channel count of 2 or 4 with two channels
// per path, and 4G y/n. They correspond to the model, backup, channel and 4G texts of the
// read-out.
constexpr const char* kSupportModelPrompt = "|  输入配置型号 KYV1P输入1  KYV2P输入2：";
constexpr const char* kSupportBatteryPrompt = "|  是否需要支持备用电池（y/n）：";
constexpr const char* kSupportChannelsPrompt = "|  输入支持的设备通道数 2/4（每路有2个通道）：";
constexpr const char* kSupport4gPrompt = "|  是否需要支持4G功能（y/n）：";
constexpr const char* kSupportFailed = "|  配置设备支持功能失败!ret = ";
constexpr const char* kSupportOk = "|  配置设备支持功能成功！";
// Minimum report intervals per spreading factor: SF7 from 2, SF10 and SF11 from 8, all up to 255,
// so each fits one of the bytes ReadMinRptInterval fills.
constexpr const char* kSf7Prompt = "|  输入SF7的最小上报间隔(范围：2-255)：";
constexpr const char* kSf7Range = "|  输入的SF7的最小上报间隔超出了范围，请重新输入！";
constexpr const char* kSf10Prompt = "|  输入SF10的最小上报间隔(范围:8-255)";
constexpr const char* kSf10Range = "|  输入的SF10的最小上报间隔超出了范围，请重新输入！";
constexpr const char* kSf11Prompt = "|  输入SF11的最小上报间隔(范围:8-255)";
constexpr const char* kMinRptPrefix = "|  配置最小上报间隔：";

// ---- write requests --------------------------------------------------------
constexpr const char* kSaveOk = "|  保存配置成功!";
// The failure texts end with "ret = " so the return code follows them.
constexpr const char* kSaveFailed = "|  保存配置失败！ ret = ";
constexpr const char* kFlagWriteOk = "|  配置成功!";
constexpr const char* kFlagWriteFailed = "|  配置失败！ ret = ";

} // namespace text
} // namespace serialcfg

#endif
