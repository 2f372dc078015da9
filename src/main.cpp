/*
 * Hands control to tovane::run and exits with status 0 once it returns.
 */
#include "tovane.h"

int main()
{
    tovane::run();
}
