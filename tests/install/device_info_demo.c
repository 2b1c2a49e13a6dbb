/* Installed-package check: opens the camera behind the FrontPanel library given as the first argument
 * (the virtual camera's libokFrontPanel.so, for instance; none = the default
 * library search) and prints its identity and versions, first through
 * OrvaneDeviceInfo and then through a camera handle and OrvaneGetVersion.
 * Exits 0 when both succeed. The library's own lines (the open sequence's)
 * are counted through the message sink instead of printed. */
#include <orvane.h>
#include <stdio.h>

static void countLine(const char *line, void *user) {
    (void)line;
    ++*(int *)user;
}

int main(int argc, char **argv) {
    int libraryLines = 0;
    OrvaneSetMessageSink(countLine, &libraryLines);
    if (OrvaneSetFrontPanelLibrary(argc > 1 ? argv[1] : NULL) != STATUS_OK) return 1;

    char serial[64] = "";
    char deviceId[64] = "";
    double firmwareVersion = 0.0, libraryVersion = 0.0;
    char firmwareRevision = '?', libraryRevision = '?';
    int32_t status = OrvaneDeviceInfo(serial, deviceId, &firmwareVersion, &libraryVersion, &firmwareRevision,
                                      &libraryRevision);
    if (status != STATUS_OK) return 1;
    printf("OrvaneDeviceInfo: board serial %s, device ID %s, firmware %.2f%c, library %.2f%c\n", serial, deviceId,
           firmwareVersion, firmwareRevision, libraryVersion, libraryRevision);

    CameraHandle *camera = NULL;
    status = OrvaneConstr(&camera, 0, serial);
    if (status != STATUS_OK) {
        if (camera != NULL) OrvaneDestr(camera);
        return 1;
    }
    firmwareVersion = libraryVersion = 0.0;
    firmwareRevision = '?';
    status = OrvaneGetVersion(camera, &firmwareVersion, &libraryVersion, &firmwareRevision);
    if (status == STATUS_OK)
        printf("OrvaneGetVersion: firmware %.2f%c, library %.2f\n", firmwareVersion, firmwareRevision,
               libraryVersion);
    OrvaneDestr(camera);
    printf("library lines captured: %d\n", libraryLines);
    return status == STATUS_OK && libraryLines > 0 ? 0 : 1;
}
