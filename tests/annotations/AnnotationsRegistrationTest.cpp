/*
 * Registers the annotation services, then calls the four factories that the project store now
 * holds and checks the concrete type of what they return.
 */
#include "annotations/AnnotationsRegistration.h"
#include "annotations/CountingPointManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"

#include "projectstore/AnnotationServices.h"

#include <gtest/gtest.h>

namespace {

TEST(AnnotationsRegistrationTest, SetsTheFactoriesOfTheFourManagers)
{
    Annotations::RegisterServices();
    const ProjectIO::AnnotationServices& services = ProjectIO::GetAnnotationServices();
    // Asserted, not just expected, so that the test stops before it calls a factory that was not
    // set.
    ASSERT_TRUE(services.makeCountingPointManager);
    ASSERT_TRUE(services.makeMeasuringToolManager);
    ASSERT_TRUE(services.makeOnionTrackingManager);
    ASSERT_TRUE(services.makePointTraceManager);
    auto counting = services.makeCountingPointManager();
    auto measuring = services.makeMeasuringToolManager();
    auto onion = services.makeOnionTrackingManager();
    auto traces = services.makePointTraceManager();
    // The cast gives null when a factory was registered under the wrong manager's slot.
    EXPECT_NE(dynamic_cast<CountingPointManager*>(counting.get()), nullptr);
    EXPECT_NE(dynamic_cast<MeasuringToolManager*>(measuring.get()), nullptr);
    EXPECT_NE(dynamic_cast<OnionTrackingManager*>(onion.get()), nullptr);
    EXPECT_NE(dynamic_cast<PointTraceManager*>(traces.get()), nullptr);
    // Each call makes a new manager.
    EXPECT_NE(services.makeCountingPointManager().get(), counting.get());
}

} // namespace
