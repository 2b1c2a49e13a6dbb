/* The per-pixel mean and sample standard deviation of counter 1 over a snap,
 * as long as the camera allows with one summed frame.
 *
 *   mean_and_deviation FRONTPANEL_LIBRARY */
#include <orvane.h>
#include <stdio.h>

static void toStderr(const char *line, void *user) {
    (void)user;
    fputs(line, stderr);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FRONTPANEL_LIBRARY\n", argv[0]);
        return 2;
    }
    OrvaneSetMessageSink(toStderr, NULL);
    if (OrvaneSetFrontPanelLibrary(argv[1]) != STATUS_OK) return 1;

    CameraHandle *camera = NULL;
    int32_t status = OrvaneConstr(&camera, 0, "");
    if (status != STATUS_OK) {
        if (camera != NULL) OrvaneDestr(camera);
        fprintf(stderr, "OrvaneConstr failed: %s\n", OrvaneStatusText(status));
        return 1;
    }
    /* The shape first; then the library says how many frames a snap of it
     * holds, and the snap asks for a thousand at most. */
    uint32_t mostFrames = 0;
    double frameSeconds = 0.0;
    status = OrvaneSetCameraPar(camera, 1040, 1, 1, 1, 0, 0, 0);
    if (status == STATUS_OK) status = OrvaneApplySettings(camera);
    if (status == STATUS_OK) status = OrvaneGetFrameLimits(camera, &mostFrames, &frameSeconds);
    const uint32_t frames = mostFrames < 1000 ? mostFrames : 1000;
    if (status == STATUS_OK) status = OrvaneSetCameraPar(camera, 1040, frames, 1, 1, 0, 0, 0);
    if (status == STATUS_OK) status = OrvaneApplySettings(camera);
    if (status == STATUS_OK) status = OrvaneSnapPrepare(camera);
    if (status == STATUS_OK) status = OrvaneSnapAcquire(camera);

    static double mean[2048], deviation[2048];
    if (status == STATUS_OK) status = OrvaneAverageImg(camera, mean, 1);
    if (status == STATUS_OK) status = OrvaneStDevImg(camera, deviation, 1);
    if (status != STATUS_OK) {
        fprintf(stderr, "failed: %s\n", OrvaneStatusText(status));
        OrvaneDestr(camera);
        return 1;
    }
    double meanOfMeans = 0.0, meanDeviation = 0.0;
    int brightest = 0;
    for (int pixel = 0; pixel < 2048; ++pixel) {
        meanOfMeans += mean[pixel] / 2048.0;
        meanDeviation += deviation[pixel] / 2048.0;
        if (mean[pixel] > mean[brightest]) brightest = pixel;
    }
    printf("%u frames of %.1f us (at most %u): mean %.3f counts per pixel, deviation %.3f on average\n",
           (unsigned)frames, frameSeconds * 1e6, (unsigned)mostFrames, meanOfMeans, meanDeviation);
    printf("brightest pixel: row %d, column %d, mean %.3f, deviation %.3f\n", brightest / 32, brightest % 32,
           mean[brightest], deviation[brightest]);
    OrvaneDestr(camera);
    return 0;
}
