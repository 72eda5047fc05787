// Rebuild time of the graphics of N rigid bodies with a cube each plus N
// spring-dampers between them, per item, for N = 1,000, 10,000, 100,000 (or
// the N given as arguments). The floor is the copy of the rebuilt primitive
// lists into preallocated storage: the least a rebuild that writes these
// records can cost. Batches of rebuilds and of copies alternate on the process
// CPU clock (bench/benchclock.h); medians of the batches with their spread.
#include <pybind11/embed.h>

#include "benchclock.h"

#include "mainsystem/generated/ObjectTypeRegistry.h"
#include "graphics/VisualizationSystemContainer.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

namespace {
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* cube = "[{'type':'TriangleList', 'points':[-0.1,-0.1,-0.1, 0.1,-0.1,-0.1, 0.1,0.1,-0.1, -0.1,0.1,-0.1, -0.1,-0.1,0.1,"
                   " 0.1,-0.1,0.1, 0.1,0.1,0.1, -0.1,0.1,0.1], 'triangles':[0,1,2, 0,2,3, 6,5,4, 6,4,7, 0,4,1, 1,4,5, 1,5,2, 2,5,6,"
                   " 2,6,3, 3,6,7, 3,7,0, 0,7,4]}]";

void Run(Index n)
{
    MainSystemContainer container;
    MainSystem& mbs = container.AddSystem();
    py::dict scope;
    scope["graphics"] = py::eval(cube);
    py::object nodeDict = py::eval("lambda i: {'nodeType':'RigidBodyEP', 'referenceCoordinates':[i,0,0, 1,0,0,0]}");
    py::object bodyDict = py::eval("lambda i, g: {'objectType':'RigidBody', 'physicsMass':1, 'physicsInertia':[1,1,1,0,0,0],"
                                   " 'nodeNumber':i, 'VgraphicsData':g}");
    py::object markerDict = py::eval("lambda i: {'markerType':'BodyPosition', 'bodyNumber':i, 'localPosition':[0,0,0]}");
    py::object springDict = py::eval("lambda i: {'objectType':'ConnectorSpringDamper', 'markerNumbers':[i, i+1], 'stiffness':1,"
                                     " 'damping':0, 'referenceLength':1}");
    const bool springs = GetValidObjectTypeNames().find("ConnectorSpringDamper") != std::string::npos;
    auto build = Clock::now();
    for (Index i = 0; i < n; i++) {
        mbs.AddNode(nodeDict(i));
        mbs.AddObject(bodyDict(i, scope["graphics"]));
        mbs.AddMarker(markerDict(i));
    }
    if (springs) {
        for (Index i = 0; i + 1 < n; i++) { mbs.AddObject(springDict(i)); }
        mbs.AddObject(springDict(0)); // n springs
    }
    if (!mbs.GetCSystem()->Assemble(mbs)) {
        std::printf("assembly failed\n");
        return;
    }
    const double buildTime = Seconds(build);

    VisualizationSystemContainer& v = container.GetVisualizationSystemContainer();
    GraphicsData& g = mbs.visualizationSystem.graphicsData;
    mbs.SendRedrawSignal();
    v.UpdateGraphicsData(); // first rebuild: lists grow to size
    // floor: copying the rebuilt records into storage of the same size
    std::vector<GLTriangle> triangles(g.glTriangles.NumberOfItems());
    std::vector<GLLine> lines(g.glLines.NumberOfItems());
    const int repetitions = std::max(2, (int)(400000 / std::max<Index>(n, 1)));
    // batches of rebuilds and of copies alternate, each timed on the process CPU clock; the ratio is
    // taken per pair of batches
    std::vector<double> rebuilds, floors, ratios;
    for (int batch = 0; batch < 7; batch++) {
        double start = ProcessCpuSeconds();
        for (int r = 0; r < repetitions; r++) {
            mbs.SendRedrawSignal();
            v.UpdateGraphicsData();
        }
        const double rebuild = (ProcessCpuSeconds() - start) / repetitions;
        start = ProcessCpuSeconds();
        for (int r = 0; r < repetitions; r++) {
            std::memcpy(static_cast<void*>(triangles.data()), static_cast<const void*>(g.glTriangles.GetDataPointer()),
                        sizeof(GLTriangle) * triangles.size());
            std::memcpy(static_cast<void*>(lines.data()), static_cast<const void*>(g.glLines.GetDataPointer()),
                        sizeof(GLLine) * lines.size());
        }
        const double floor = (ProcessCpuSeconds() - start) / repetitions;
        rebuilds.push_back(rebuild);
        floors.push_back(floor);
        if (floor > 0.) { ratios.push_back(rebuild / floor); }
    }
    // half the range of the batches, relative to the median
    auto spread = [](const std::vector<double>& values) {
        const double median = Median(values);
        return median > 0. ? 50. * (*std::max_element(values.begin(), values.end()) - *std::min_element(values.begin(), values.end())) / median
                           : 0.;
    };
    const double rebuild = Median(rebuilds), floor = Median(floors);

    const Index items = n + (springs ? n : 0);
    std::printf("N = %7d: %7d items (%s), %8d triangles, %8d lines; rebuild %9.3f ms, us/item %.4f +-%.0f%%; copy of the lists "
                "%8.3f ms, floor us/item %.4f; ratio %.1f +-%.0f%%; model built in %.1f s\n",
                (int)n, (int)items, springs ? "bodies + spring-dampers" : "bodies only", (int)g.glTriangles.NumberOfItems(),
                (int)g.glLines.NumberOfItems(), 1e3 * rebuild, 1e6 * rebuild / items, spread(rebuilds), 1e3 * floor, 1e6 * floor / items,
                ratios.size() == rebuilds.size() ? Median(ratios) : -1., spread(ratios), buildTime);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    py::scoped_interpreter interpreter;
    std::vector<Index> sizes;
    for (int i = 1; i < argc; i++) { sizes.push_back(std::atoi(argv[i])); }
    if (sizes.empty()) { sizes = {1000, 10000, 100000}; }
    for (Index n : sizes) { Run(n); }
    return 0;
}
