"""Render window figures: frames per second for N rigid bodies with a cube each,
and the per-step cost of a solve while the window runs.

Run under a virtual X server, for example

    GALLIUM_DRIVER=softpipe xvfb-run -a env PYTHONPATH=build /usr/bin/python3 bench/bench_renderer.py
    GALLIUM_DRIVER=llvmpipe xvfb-run -a env PYTHONPATH=build /usr/bin/python3 bench/bench_renderer.py

Frames: a single-threaded window, one pass per DoRendererIdleTasks(0) with the update
interval 0, so every pass draws the whole scene (the graphics are rebuilt once
before). Each figure is given with its ratio to the bare floor of the same run: a
frame of an empty scene (clear, overlays, swap). The rebuild of the graphics from a
new state is timed separately (a forced update per pass).

Solve: implicit steps of N falling rigid bodies, without a renderer and with the
multi-threaded window drawing every posted state (update interval 0.02 s); the ratio
is the per-step slowdown (the fastest of three alternating runs each).
"""
import sys
import time

import tobrel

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


def FrameTime(SC, passes):
    """seconds per pass of a single-threaded window that draws every pass"""
    vs = SC.visualizationSettings
    vs.general.useMultiThreadedRendering = False
    vs.general.graphicsUpdateInterval = 0.
    assert tobrel.StartRenderer()
    mbsList = [SC.GetSystem(i) for i in range(SC.NumberOfSystems())]
    for mbs in mbsList:
        mbs.SendRedrawSignal()
    for _ in range(3):
        tobrel.DoRendererIdleTasks(0)
    t0 = time.perf_counter()
    for _ in range(passes):
        tobrel.DoRendererIdleTasks(0)
    draw = (time.perf_counter() - t0) / passes
    t0 = time.perf_counter()
    for _ in range(passes):
        for mbs in mbsList:
            mbs.SendRedrawSignal()  # a new state: rebuild and draw
        tobrel.DoRendererIdleTasks(0)
    rebuild = (time.perf_counter() - t0) / passes
    tobrel.StopRenderer()
    return draw, rebuild


def SolveStepTime(SC, mbs, steps, renderer):
    settings = tobrel.SimulationSettings()
    settings.timeIntegration.endTime = 0.001 * steps
    settings.timeIntegration.numberOfSteps = steps
    settings.timeIntegration.verboseMode = 0
    settings.solutionSettings.writeSolutionToFile = False
    settings.linearSolverType = tobrel.LinearSolverType.EigenSparse
    if renderer:
        vs = SC.visualizationSettings
        vs.general.useMultiThreadedRendering = True
        vs.general.graphicsUpdateInterval = 0.02
        assert tobrel.StartRenderer()
        tobrel.DoRendererIdleTasks(0.3)
    t0 = time.perf_counter()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
    t = (time.perf_counter() - t0) / steps
    if renderer:
        tobrel.StopRenderer()
    return t


def main():
    counts = [int(a) for a in sys.argv[1:]] or [100, 1000, 10000]
    empty, _ = Model(0)
    floor, _ = FrameTime(empty, 50)
    print('bare frame (empty scene): %.2f ms, %.0f frames/s' % (1e3 * floor, 1. / floor))
    for n in counts:
        SC, mbs = Model(n, gravity=False)
        passes = 20 if n <= 1000 else 5
        draw, rebuild = FrameTime(SC, passes)
        print('N = %5d bodies: draw %7.2f ms = %6.1f frames/s (%.1f x floor); rebuild + draw %7.2f ms = %6.1f frames/s'
              % (n, 1e3 * draw, 1. / draw, draw / floor, 1e3 * rebuild, 1. / rebuild))
        SC.Reset()
    n, steps = 1000, 40
    SC, mbs = Model(n)
    # alternating runs, the fastest of each: the machine's load varies from run to run
    without, withRenderer = 1e9, 1e9
    for _ in range(3):
        without = min(without, SolveStepTime(SC, mbs, steps, False))
        withRenderer = min(withRenderer, SolveStepTime(SC, mbs, steps, True))
    print('solve, N = %d falling bodies: %.2f ms per step without renderer, %.2f ms with the window running: ratio %.3f'
          % (n, 1e3 * without, 1e3 * withRenderer, withRenderer / without))


if __name__ == '__main__':
    main()
