// The visualization settings tree (render window and item graphics):
// VisualizationSettings with its twelve VSettings records (general, contour,
// nodes, bodies with beams, connectors, markers, loads, sensors, window, openGL,
// interactive, exportImages). The classes are generated from
// tools/settingsgen/visualization_tables.py. Each system container holds one
// tree; the item graphics and the renderer read it, scripts change it.
//
// VSettingsWindow::keyPressUserFunction holds a Python callable: it is assigned,
// copied, reset and called on the Python thread only (with the interpreter lock),
// so a copy of the tree that contains it must not be made or destroyed on the
// render thread.
#pragma once

#include "settings/generated/VisualizationSettings.h"
