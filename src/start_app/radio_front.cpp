#include "start_app/radio_front.h"

#include "util/mutex.h"

#include <memory>

namespace {

CMutex g_opsMutex;
std::shared_ptr<const SRadioFrontOps> g_ops = std::make_shared<SRadioFrontOps>();

// The current operations, held by the caller for the length of its call so a
// concurrent Install never frees a running one.
std::shared_ptr<const SRadioFrontOps> Current()
{
    CMutexGuard guard(g_opsMutex);
    return g_ops;
}

int Call(const std::function<int()>& operation)
{
    return operation ? operation() : -1;
}

} // namespace

void CRadioFront::Install(const SRadioFrontOps& ops)
{
    auto installed = std::make_shared<const SRadioFrontOps>(ops);
    CMutexGuard guard(g_opsMutex);
    g_ops = installed;
}

int CRadioFront::readKyvVersion()
{
    return Call(Current()->readKyvVersion);
}

int CRadioFront::setVersion()
{
    return Call(Current()->setVersion);
}

int CRadioFront::initProtocol()
{
    return Call(Current()->initProtocol);
}

int CRadioFront::read2640Data(int job, int device)
{
    const auto ops = Current();
    return ops->read2640Data ? ops->read2640Data(job, device) : -1;
}

int CRadioFront::read2640SerialData(int device, int code)
{
    const auto ops = Current();
    return ops->read2640SerialData ? ops->read2640SerialData(device, code) : -1;
}
