/* Compiled as C99 against the installed header and library through pkg-config:
 * proves the header is plain C and the installed package links and runs. */
#include <orvane.h>
#include <stdio.h>

int main(void) {
    PrintErrorCode(stdout, "smoke", STATUS_OK);
    PrintErrorCode(stdout, "smoke", ERR_USB_NOT_RECOGNIZED);
    PrintErrorCode(stdout, "smoke", ERR_TOO_MUCH_LIGHT);
    return OrvaneSetFrontPanelLibrary("") == STATUS_OK ? 0 : 1;
}
