"""tobrel: simulation of flexible multibody systems.

The numerical core is the extension module ``tobrelCPP``; this package loads it
and exposes its names, so that a script needs only ``import tobrel``.
"""
from . import tobrelCPP
from .tobrelCPP import *  # noqa: F401,F403

# names that the star import leaves out
sys = tobrelCPP.sys
variables = tobrelCPP.variables
__version__ = tobrelCPP.__version__
for _name in dir(tobrelCPP):
    if _name.startswith('_') and not _name.startswith('__'):
        globals()[_name] = getattr(tobrelCPP, _name)
del _name
