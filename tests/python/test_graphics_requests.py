"""Requests of the script to the render side without a render window: the image
request waits its time-out and warns."""
import time

import tobrel


def test_redraw_and_save_image_without_window_warns_after_its_timeout(capsys):
    SC = tobrel.SystemContainer()
    SC.AddSystem()
    SC.visualizationSettings.exportImages.saveImageTimeOut = 100  # waits of 1 ms, at most 500
    start = time.time()
    SC.RedrawAndSaveImage()
    elapsed = time.time() - start
    assert 0.4 < elapsed < 5
    assert 'save frame to image file did not finish; increase timeout parameter' in capsys.readouterr().out

