// Test fixture: a container with one system, items added from Python
// dictionary texts, and one graphics update of the container at a time.
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "primitives/GraphicsData.h"
#include "graphics/VisualizationSystemContainer.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"

#include <string>

namespace py = pybind11;

struct __attribute__((visibility("hidden"))) Model {
    MainSystemContainer container;
    MainSystem& mbs = container.AddSystem();
    VisualizationSystemContainer& v = container.GetVisualizationSystemContainer();
    VisualizationSettings& s = v.settings;
    GraphicsData& g = mbs.visualizationSystem.graphicsData;

    Index Node(const std::string& d) { return py::cast<Index>(mbs.AddNode(py::eval(d).cast<py::dict>())); }
    Index Object(const std::string& d) { return py::cast<Index>(mbs.AddObject(py::eval(d).cast<py::dict>())); }
    Index Marker(const std::string& d) { return py::cast<Index>(mbs.AddMarker(py::eval(d).cast<py::dict>())); }
    Index Load(const std::string& d) { return py::cast<Index>(mbs.AddLoad(py::eval(d).cast<py::dict>())); }
    Index Sensor(const std::string& d) { return py::cast<Index>(mbs.AddSensor(py::eval(d).cast<py::dict>())); }
    //! assembles and runs one container update; true when the system rebuilt
    bool Draw()
    {
        EXPECT_TRUE(mbs.GetCSystem()->Assemble(mbs));
        mbs.SendRedrawSignal(); // assembly alone does not advance the update counter
        return Update();
    }
    bool Update()
    {
        const std::uint64_t before = mbs.visualizationSystem.lastUpdateCounter.load();
        v.UpdateGraphicsData();
        return mbs.visualizationSystem.lastUpdateCounter.load() != before;
    }
};

inline void ExpectNear(const Float3& actual, std::initializer_list<float> expected, float tolerance = 1e-6f)
{
    Index i = 0;
    for (float e : expected) { EXPECT_NEAR(actual[i++], e, tolerance) << "component " << i - 1; }
}

