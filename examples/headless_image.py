"""A scene drawn without a display and saved as an image, once and during a solve.

Run it under a virtual X server, with Mesa's softpipe driver (its front buffer
reads back correctly, which image export needs):
    GALLIUM_DRIVER=softpipe xvfb-run -a /usr/bin/python3 examples/headless_image.py
The scene: a 0.1 m pendulum (a mass point on a spring-damper from the ground)
with user graphics on a ground body: a filled red square (two triangles), a
polyline, a circle and a text. The drawing sizes of nodes, connectors, markers and
loads are scaled to the 0.1 m mechanism. The check: the image files exist, have the
size of the render window, and the red square shows in the first image as a block
of red pixels (lit, so not pure red)."""
import glob
import os
import sys

import numpy as np

import tobrel

short = '--short' in sys.argv
size = 0.1  # the mechanism is 0.1 m large

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
red, blue = [1, 0, 0, 1], [0, 0, 1, 1]
s = 0.4 * size
graphics = [
    {'type': 'TriangleList', 'points': [-s, -s, 0, s, -s, 0, s, s, 0, -s, s, 0], 'colors': red * 4,
     'triangles': [0, 1, 2, 0, 2, 3]},
    {'type': 'Line', 'data': [-s, -s, 0, s, s, 0, s, -s, 0], 'color': blue},
    {'type': 'Circle', 'position': [0, 0, 0], 'radius': 1.2 * s},
    {'type': 'Text', 'position': [-s, 1.2 * s, 0], 'text': 'tobrel'},
]
ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, -0.01], 'VgraphicsData': graphics})
anchor = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0.01, 0.01]})
node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.5 * size, 0.01, 0]})
point = mbs.AddObject({'objectType': 'MassPoint', 'nodeNumber': node, 'physicsMass': 0.1})
bob = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': point, 'localPosition': [0, 0, 0]})
mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [anchor, bob], 'referenceLength': 0.5 * size,
               'stiffness': 100, 'damping': 0.1})
mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': bob, 'loadVector': [0, -0.981, 0]})
mbs.Assemble()

v = SC.visualizationSettings
# default drawing sizes are made for scenes of about 1 m; scale them with the mechanism
v.nodes.defaultSize = 0.05 * size      # node symbol diameter (default -1: 0.002 of openGL.initialMaxSceneSize)
v.connectors.defaultSize = 0.1 * size  # spring diameter, joint size (default 0.1)
v.markers.defaultSize = 0.05 * size    # (default -1: like the nodes)
v.loads.defaultSize = 0.3 * size       # arrow length (default 0.2)
v.openGL.initialMaxSceneSize = size
v.window.renderWindowSize = [640, 480]
v.exportImages.saveImageFileName = 'headless_image_output/frame'
v.exportImages.saveImageTimeOut = 20000  # milliseconds; softpipe is slow on a busy machine

if not tobrel.StartRenderer():
    sys.exit('no render window: run under xvfb-run (see the docstring)')
SC.RedrawAndSaveImage()  # headless_image_output/frame00000.tga

# recording during a solve: one image per recordImagesInterval of simulated time
settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = 0.1 if short else 0.5
settings.timeIntegration.numberOfSteps = 100 if short else 500
settings.solutionSettings.recordImagesInterval = 0.05
settings.solutionSettings.writeSolutionToFile = False
ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
tobrel.StopRenderer()


def read_tga(name):
    """the pixels (rows from the bottom, RGB) of an uncompressed true-colour TGA file"""
    with open(name, 'rb') as f:
        header = f.read(18)
        width, height, bits = header[12] + 256 * header[13], header[14] + 256 * header[15], header[16]
        f.read(header[0])  # image id
        data = np.frombuffer(f.read(), dtype=np.uint8)
    return data[:width * height * bits // 8].reshape(height, width, bits // 8)[:, :, 2::-1]


files = sorted(glob.glob('headless_image_output/frame*.tga'))
image = read_tga(files[0])
isRed = (image[:, :, 0] > 200) & (image[:, :, 1] < 120) & (image[:, :, 2] < 120)
print(f'solve successful: {ok}; {len(files)} images written, the first {image.shape[1]} x {image.shape[0]} pixels '
      f'with {np.count_nonzero(isRed)} red pixels ({100 * np.count_nonzero(isRed) / isRed.size:.1f} %)')
# the red square covers (0.8 size)^2 of the scene's (about 2 size)^2 shown in the window
good = ok and image.shape[:2] == (480, 640) and np.count_nonzero(isRed) > 0.1 * isRed.size and len(files) >= 2
sys.exit(0 if good else 1)
