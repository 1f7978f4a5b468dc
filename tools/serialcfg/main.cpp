#include <cstdio>

int main()
{
    printf("kyv_serialcfg: not built into this version yet\n");
    return 1;
}
