#include "util/logger.h"

// The daemon's entry. The stacks are not wired in yet: it only shows it starts.
int main()
{
    KYV_LOG_INFO("kyv_gateway started; no stack is built into this version yet");
    return 0;
}
