#include <cstdio>

int main()
{
    printf("<Watchdog>\tnot built into this version yet\n");
    return 1;
}
