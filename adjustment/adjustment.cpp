// The C++ interface's block adjustment: the legacy flow with an observer of
// its iterations and the corrections' precision.
#include <vector>

#include "adjustment/block_adjustment.h"
#include "adjustment/correction_models.h"
#include "vorrask/point_record.hpp"
#include "vorrask/adjustment.hpp"

namespace vorrask {

namespace {

// The context must point to a live std::function of exactly this type, because the cast back from
// void* is unchecked.
void forward_iteration(void* context, int iteration, double sigma0, double largest_change) {
    const auto& on_iteration = *static_cast<const std::function<void(const AdjustIteration&)>*>(context);
    AdjustIteration it;
    // The flow counts iterations from 0, so the callback sees 1 to 20.
    it.iteration = iteration + 1;
    it.iterations = detail::kAdjustmentIterations;
    it.sigma0 = sigma0;
    it.largest_change = largest_change;
    on_iteration(it);
}

}  // namespace

int adjust_block(int image_count, _rpc_2* rpc, int point_count, POINT_STRUCT* points,
                 const AdjustOptions& options, AdjustOutcome* outcome) {
    // Tested before sigma is sized, since a negative count would turn into a huge size_t.
    if (image_count < 1 || image_count > kMaxBlockImages) return 0;
    detail::AdjustObserver observer;
    if (options.on_iteration) {
        observer.iteration = &forward_iteration;
        // The const_cast only fits the pointer into the void* context; forward_iteration restores
        // the const before it calls.
        observer.context = const_cast<std::function<void(const AdjustIteration&)>*>(&options.on_iteration);
    }
    // Nothing may escape the library: an allocation that fails ends the call with 0.
    try {
    // Six slots per image for either model, because the flow reports in the record's field order;
    // a shift leaves four of them at 0.
    std::vector<double> sigma(static_cast<std::size_t>(6) * image_count, 0.0);
    double sigma0 = 0;
    CLASS_RFM rfm;
    const int ok =
        options.model == CorrectionModel::Shift
            ? detail::adjust_block<detail::ShiftCorrection>(rfm, image_count, rpc, point_count,
                                                            points, &sigma0, &observer, sigma.data())
            : detail::adjust_block<detail::AffineCorrection>(rfm, image_count, rpc, point_count,
                                                             points, &sigma0, &observer, sigma.data());
    if (ok && outcome) {
        outcome->sigma0 = sigma0;
        // One entry per image, whatever the vector held before, keeps the indexing below in range.
        // Field 4 of image 2 comes from sigma[16].
        outcome->correction_sigma.assign(static_cast<std::size_t>(image_count), {});
        for (int j = 0; j < image_count; ++j)
            for (int f = 0; f < 6; ++f) outcome->correction_sigma[j][f] = sigma[6 * j + f];
    }
    return ok;
    } catch (...) {
        // An exception thrown by the caller's callback ends here too, as the observer is called
        // outside the parallel regions.
        return 0;
    }
}

}  // namespace vorrask
