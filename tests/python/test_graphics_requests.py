"""Requests of the script to the render side without a render window: an image request
says at once that no window would serve it, and a wait that is not a number is refused."""
import math
import os
import time

import pytest

import tobrel


def test_redraw_and_save_image_without_window_warns_at_once(capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    mbs.Assemble()
    assert SC.visualizationSettings.exportImages.saveImageTimeOut == 5000  # the wait it used to sit out
    for stage in ('never started', 'after SC.Reset()'):
        start = time.time()
        assert SC.RedrawAndSaveImage() is None  # a warning, no error
        assert time.time() - start < 1, stage
        out = capsys.readouterr().out
        assert 'RedrawAndSaveImage: no render window is running' in out, stage
        assert 'increase timeout parameter' not in out, stage
        SC.Reset()
    assert not os.path.exists('images')


@pytest.mark.parametrize('wait', [math.nan, math.inf, -math.inf])
def test_idle_tasks_refuse_a_wait_that_is_not_finite(wait):
    with pytest.raises(RuntimeError, match='DoRendererIdleTasks: waitSeconds must be a finite number'):
        tobrel.DoRendererIdleTasks(wait)
