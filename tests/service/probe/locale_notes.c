// Notes every locale name a program asks the C library for (both entry points:
// the C++ run-time calls the internal one), one per line, in the file that
// KESTROVA_LOCALE_NOTES names, then makes the locale as asked.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef locale_t (*MakeLocale)(int, const char *, locale_t);

static void note(const char *name)
{
    const char *notes = getenv("KESTROVA_LOCALE_NOTES");
    if (notes == NULL || name == NULL)
        return;
    const int fd = open(notes, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Short writes are of no concern to a note this small.
    (void)!write(fd, name, strlen(name));
    (void)!write(fd, "\n", 1);
    close(fd);
}

static locale_t make(const char *entry, int mask, const char *name, locale_t base)
{
    note(name);
    const MakeLocale next = (MakeLocale)dlsym(RTLD_NEXT, entry);
    return next(mask, name, base);
}

locale_t newlocale(int mask, const char *name, locale_t base)
{
    return make("newlocale", mask, name, base);
}

locale_t __newlocale(int mask, const char *name, locale_t base)
{
    return make("__newlocale", mask, name, base);
}
