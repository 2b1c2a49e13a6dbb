#include "orvane/camera/flim_lifetime.h"

namespace orvane::tool {

int32_t snapLifetimes(CameraHandle *handle, const OrvaneSnapGeometry &geometry, FlimLifetimes &out) {
    const uint32_t pixels = geometry.pixelsPerImage;
    const uint32_t steps = geometry.imagesPerFrame;
    OrvaneLifetimeOptions options{};
    options.structBytes = sizeof options;
    if (const int32_t status = OrvaneLifetimeDefaults(&options); status != STATUS_OK) return status;
    out.lifetimeNs.assign(pixels, 0.0);
    out.amplitude.assign(pixels, 0.0);
    out.background.assign(pixels, 0.0);
    OrvaneLifetimeMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = pixels;
    maps.lifetimeNs = out.lifetimeNs.data();
    maps.amplitude = out.amplitude.data();
    maps.background = out.background.data();
    if (const int32_t status = OrvaneSnapLifetimeFit(handle, &options, &maps); status != STATUS_OK) return status;
    out.firstStep = maps.firstStep;
    out.lastStep = maps.lastStep;

    std::vector<double> counts(static_cast<std::size_t>(steps) * pixels);
    out.positions.assign(steps, 0.0);
    OrvaneLifetimeStack stack{};
    stack.structBytes = sizeof stack;
    if (const int32_t status =
            OrvaneSnapLifetimeStack(handle, counts.data(), counts.size(), out.positions.data(), steps, &stack);
        status != STATUS_OK) {
        return status;
    }

    std::vector<double> g(pixels), s(pixels);
    OrvanePhasorMaps phasor{};
    phasor.structBytes = sizeof phasor;
    phasor.capacity = pixels;
    phasor.g = g.data();
    phasor.s = s.data();
    const int32_t status = OrvaneSnapPhasor(handle, &options, nullptr, &phasor);
    if (status == STATUS_OK) {
        out.phasorG = std::move(g);
        out.phasorS = std::move(s);
    } else {
        out.phasorProblem = status == ERR_PERIOD_NOT_COVERED
                                ? "the scan does not cover the 20 ns period (steps x step = 20000 ps from -10000 ps)"
                                : std::string(OrvaneStatusText(status));
    }
    return STATUS_OK;
}

}  // namespace orvane::tool
