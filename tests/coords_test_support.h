// Helpers shared by the coordinate-system tests: capturing the messages the
// library shows, and saving/restoring the module-wide coordinate state so
// that tests do not depend on one another's order.
#ifndef VORRASK_TESTS_COORDS_TEST_SUPPORT_H
#define VORRASK_TESTS_COORDS_TEST_SUPPORT_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "coords/national.h"
#include "fixtures/message_capture.h"
#include "coords/tm.h"
#include "coords/utm.h"
#include "rfm/vorrask.h"

namespace coords_test {

// Records every message shown while it lives.
using fixtures::MessageCapture;

// The whole module-wide coordinate state, byte for byte.
struct CoordState {
    vorrask::detail::NATIONAL_COORDS_RECORD national;
    vorrask::detail::TM_PARAMETER_RECORD tm;
    vorrask::detail::TM_PARAMETER_RECORD utm;

    static CoordState now() {
        return {vorrask::detail::NATIONAL_COORDS_PARAMETER, vorrask::detail::TM_PARAMETER,
                vorrask::detail::UTM_PARAMETER};
    }
    void restore() const {
        vorrask::detail::NATIONAL_COORDS_PARAMETER = national;
        vorrask::detail::TM_PARAMETER = tm;
        vorrask::detail::UTM_PARAMETER = utm;
    }
    // Field by field, bit for bit (NaN equals NaN), padding ignored.
    bool same_bits(const CoordState& other) const {
        return same_national(national, other.national) && same_tm(tm, other.tm) &&
               same_tm(utm, other.utm);
    }

private:
    static bool same_national(const vorrask::detail::NATIONAL_COORDS_RECORD& a,
                              const vorrask::detail::NATIONAL_COORDS_RECORD& b) {
        // Everything after the index is doubles.
        const std::size_t doubles = sizeof a - offsetof(vorrask::detail::NATIONAL_COORDS_RECORD, SEMI_MAJOR);
        return a.ELLIPSOID_INDEX == b.ELLIPSOID_INDEX &&
               std::memcmp(&a.SEMI_MAJOR, &b.SEMI_MAJOR, doubles) == 0;
    }
    static bool same_tm(const vorrask::detail::TM_PARAMETER_RECORD& a,
                        const vorrask::detail::TM_PARAMETER_RECORD& b) {
        // Everything before the sphere flag is doubles.
        return std::memcmp(&a, &b, offsetof(vorrask::detail::TM_PARAMETER_RECORD, SPHERE)) == 0 &&
               a.SPHERE == b.SPHERE;
    }
};

// Restores the coordinate state a test found when the test ends.
class StateGuard {
public:
    StateGuard() : saved_(CoordState::now()) {}
    ~StateGuard() { saved_.restore(); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    CoordState saved_;
};

}  // namespace coords_test

#endif
