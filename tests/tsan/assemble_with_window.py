"""Assembles a model 60 times (it grows every sixth time; every third time the assembly steps are
called one by one) while the render window (own thread) draws it: the assembly rewrites the coordinate numbers, object lists and the visualization state
that the window reads.
Run it under ThreadSanitizer (see docs/developer.md, "Developer notes") or as a plain smoke test."""
import time

import tobrel

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
vs = SC.visualizationSettings
vs.window.renderWindowSize = [320, 240]
vs.general.useMultiThreadedRendering = True
vs.general.graphicsUpdateInterval = 0.001
ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
groundMarker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})


def AddMass(k):
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.1 * k, 0, 0], 'initialCoordinates': [0, 0.01 * k, 0]})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0, 0, 0]})
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [groundMarker, marker], 'stiffness': 100., 'damping': 1.,
                   'referenceLength': 0.1 * k if k else 0.1})


AddMass(1)
mbs.Assemble()
assert tobrel.StartRenderer()
for k in range(60):
    if k % 6 == 0:
        AddMass(k // 6 + 2)  # more coordinates: the numbers change and the states are reallocated
    if k % 3 == 1:
        # the steps one by one, on the assembled model the window draws
        mbs.AssembleCoordinates()
        mbs.AssembleLTGLists()
        mbs.AssembleInitializeSystemCoordinates()
    else:
        mbs.Assemble()
    mbs.SendRedrawSignal()
    time.sleep(0.005)  # the render thread draws meanwhile
    if k % 20 == 0:
        tobrel.DoRendererIdleTasks(0.01)
tobrel.StopRenderer()
print('assembled', mbs.systemData.NumberOfNodes(), 'nodes')
