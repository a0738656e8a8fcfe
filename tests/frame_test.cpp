/*
 * Checks that a copied or assigned CLASS_RFM projects exactly as its source does, and that
 * deleting a derived object through a CLASS_RFM pointer runs the derived destructor.
 */
#include <gtest/gtest.h>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"

TEST(Frame, ObjectsCopiesAndAssignedObjectsGiveIdenticalResults) {
    const _rpc_2 r = fixtures::realistic_rpc();
    CLASS_RFM a;
    CLASS_RFM b(a);
    CLASS_RFM c;
    CLASS_RFM& assigned = (c = a);
    EXPECT_EQ(&assigned, &c);
    double s[3], l[3];
    a.BackProjectionRMF(r, &s[0], &l[0], 108.95, 34.25, 300.0);
    b.BackProjectionRMF(r, &s[1], &l[1], 108.95, 34.25, 300.0);
    c.BackProjectionRMF(r, &s[2], &l[2], 108.95, 34.25, 300.0);
    EXPECT_EQ(s[0], s[1]);
    EXPECT_EQ(s[0], s[2]);
    EXPECT_EQ(l[0], l[1]);
    EXPECT_EQ(l[0], l[2]);
}

namespace {
int g_destroyed = 0;
struct Counted : CLASS_RFM {
    // The override compiles only while the base destructor is virtual, which the delete through p
    // depends on.
    ~Counted() override { ++g_destroyed; }
};
}  // namespace

TEST(Frame, DeleteThroughBasePointerRunsDestructorOnce) {
    g_destroyed = 0;
    CLASS_RFM* p = new Counted;
    delete p;
    EXPECT_EQ(g_destroyed, 1);
}
