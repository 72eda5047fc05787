"""Render window figures: frames per second for N rigid bodies with a cube each,
and the per-step cost of a solve while the window runs.

Run under a virtual X server, for example

    GALLIUM_DRIVER=softpipe xvfb-run -a env PYTHONPATH=build /usr/bin/python3 bench/bench_renderer.py
    GALLIUM_DRIVER=llvmpipe xvfb-run -a env PYTHONPATH=build /usr/bin/python3 bench/bench_renderer.py

Frames: a single-threaded window, one pass per DoRendererIdleTasks(0) with the update
interval 0, so every pass draws the whole scene (the graphics are rebuilt once
before). Each figure is the median of the passes, with its spread, and its ratio to the
bare floor of the same run: a frame of an empty scene (clear, overlays, swap). Passes
that draw and passes that rebuild the graphics from a new state and draw alternate; the
rebuild is the difference of each pair, reported as a failed measurement when it does
not show against the variation of the frames. Under softpipe the frames are timed on the
process CPU clock (it draws on the Python thread), under other drivers on the wall clock.

Solve: implicit steps of N falling rigid bodies, without a renderer and with the
multi-threaded window drawing every posted state (update interval 0.02 s), the step loop
alone on the wall clock (benchtools.time_per_step); the ratio is the per-step slowdown.
"""
import os
import sys
import time

import benchtools
import tobrel

# softpipe draws on the Python thread alone: the process CPU clock is the time of the work; other
# drivers (llvmpipe) draw with threads of their own, so their frames are timed on the wall clock
if os.environ.get('GALLIUM_DRIVER') == 'softpipe':
    CLOCK, CLOCK_NOTE = time.process_time, benchtools.CPU_CLOCK
else:
    CLOCK, CLOCK_NOTE = time.perf_counter, benchtools.WALL_CLOCK

CUBE_POINTS = [c for z in (-0.1, 0.1) for y in (-0.1, 0.1) for x in (-0.1, 0.1) for c in (x, y, z)]
CUBE_TRIANGLES = [0, 1, 3, 0, 3, 2, 4, 7, 5, 4, 6, 7, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3]


def Cube(color):
    return {'type': 'TriangleList', 'points': CUBE_POINTS, 'colors': color * 8, 'triangles': CUBE_TRIANGLES}


def Model(n, gravity=True):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    side = max(1, int(round(n ** 0.5)))
    for i in range(n):
        position = [0.5 * (i % side), 0.5 * (i // side), 0.]
        node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': position + [1, 0, 0, 0]})
        body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [0.01, 0.01, 0.01, 0, 0, 0],
                              'nodeNumber': node, 'VgraphicsData': [Cube([0.2, 0.4, 0.8, 1.])]})
        if gravity:
            marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
            mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': [0, -9.81, 0]})
    mbs.Assemble()
    vs = SC.visualizationSettings
    vs.window.renderWindowSize = [640, 480]
    vs.general.showHelpOnStartup = 1
    vs.nodes.show = False
    return SC, mbs


def FrameTimes(SC, passes):
    """Measurements of the microseconds of a pass of a single-threaded window that draws every pass:
    (draw, rebuild + draw, rebuild). The passes alternate between a plain draw and a rebuild from a new
    state with its draw, each timed alone; the rebuild is the difference of each such pair, a failed
    measurement when it is not positive in a repeat (a rebuild below the variation of a frame), and
    then rebuild + draw is failed too (it would be printed below the draw)"""
    vs = SC.visualizationSettings
    vs.general.useMultiThreadedRendering = False
    vs.general.graphicsUpdateInterval = 0.
    assert tobrel.StartRenderer()
    mbsList = [SC.GetSystem(i) for i in range(SC.NumberOfSystems())]
    for mbs in mbsList:
        mbs.SendRedrawSignal()
    for _ in range(3):
        tobrel.DoRendererIdleTasks(0)
    draws, rebuilds = [], []
    for _ in range(passes):
        t0 = CLOCK()
        tobrel.DoRendererIdleTasks(0)
        draws.append((CLOCK() - t0) * 1e6)
        for mbs in mbsList:
            mbs.SendRedrawSignal()  # a new state: rebuild and draw
        t0 = CLOCK()
        tobrel.DoRendererIdleTasks(0)
        rebuilds.append((CLOCK() - t0) * 1e6)
    tobrel.StopRenderer()
    rebuild = benchtools.difference(benchtools.Measurement(rebuilds), benchtools.Measurement(draws), 'rebuild + draw - draw')
    # a rebuild with its draw that does not take longer than a draw is no figure beside it either
    return benchtools.Measurement(draws), benchtools.Measurement(rebuilds, rebuild.failure), rebuild


def SolveStepTime(mbs, steps, renderer):
    """Measurement of the microseconds per step of the step loop (benchtools.time_per_step, wall clock:
    with the window the render thread works beside the solver) without and with the multi-threaded window"""
    def settings(n):
        s = tobrel.SimulationSettings()
        s.timeIntegration.endTime = 0.001 * n
        s.timeIntegration.numberOfSteps = n
        s.timeIntegration.verboseMode = 0
        s.solutionSettings.writeSolutionToFile = False
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
        return s
    if renderer:
        assert tobrel.StartRenderer()
        tobrel.DoRendererIdleTasks(0.3)
    us = benchtools.time_per_step(mbs, settings, steps, repeats=3, clock=time.perf_counter)
    if renderer:
        tobrel.StopRenderer()
    return us


def main():
    counts = [int(a) for a in sys.argv[1:]] or [100, 1000, 10000]
    print('frames: ' + CLOCK_NOTE)
    empty, _ = Model(0)
    floor, _, _ = FrameTimes(empty, 20)
    print('bare frame (empty scene): %s' % (floor / 1000).text(0, 2, 'ms'))
    failed = [('bare frame', floor)]
    for n in counts:
        SC, mbs = Model(n, gravity=False)
        passes = 20 if n <= 1000 else 5
        draw, both, rebuild = FrameTimes(SC, passes)
        failed += [(f'N = {n}, draw', draw), (f'N = {n}, rebuild', rebuild)]
        print('N = %5d bodies: draw %s (%s x floor); rebuild + draw %s; rebuild %s'
              % (n, (draw / 1000).text(15, 2, 'ms'), draw.ratio(floor, 0, 1), (both / 1000).text(15, 2, 'ms'),
                 (rebuild / 1000).text(15, 3, 'ms')))
        SC.Reset()
    print('  (a rebuild that fails to show against the variation of the frames is measured by bench/run_graphics_rebuild.sh)')
    n, steps = 1000, 40
    SC, mbs = Model(n)
    vs = SC.visualizationSettings
    vs.general.useMultiThreadedRendering = True
    vs.general.graphicsUpdateInterval = 0.02
    print('solve: time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step; ' + benchtools.WALL_CLOCK)
    without = SolveStepTime(mbs, steps, False)
    withRenderer = SolveStepTime(mbs, steps, True)
    failed += [('solve without window', without), ('solve with window', withRenderer)]
    print('solve, N = %d falling bodies: %s per step without renderer, %s with the window running: ratio %s'
          % (n, (without / 1000).text(0, 2, 'ms'), (withRenderer / 1000).text(0, 2, 'ms'), withRenderer.ratio(without, 0, 3)))
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    main()
