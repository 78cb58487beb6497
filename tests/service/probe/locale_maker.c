// Makes the locale its first argument names through both of the C library's
// entry points (the C++ run-time uses the internal one), as a program that
// loads a locale at its start does.
#include <locale.h>

extern locale_t __newlocale(int mask, const char *name, locale_t base);

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const locale_t first = newlocale(LC_ALL_MASK, argv[1], (locale_t)0);
    const locale_t second = __newlocale(LC_ALL_MASK, argv[1], (locale_t)0);
    if (first == (locale_t)0 || second == (locale_t)0)
        return 1;
    freelocale(first);
    freelocale(second);
    return 0;
}
