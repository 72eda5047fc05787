"""What the tests of real render windows share: Mesa's softpipe driver without shader compiles
(it reads images back correctly under Xvfb, and its frames cost the same each time), and the
mark of a test that needs an X server. Import it before the first window opens."""
import os

import pytest

os.environ.setdefault('GALLIUM_DRIVER', 'softpipe')
os.environ.setdefault('DRAW_USE_LLVM', '0')

needsDisplay = pytest.mark.skipif(not os.environ.get('DISPLAY'), reason='needs an X server (run through ./build.sh test)')
