"""Building blocks of the settings tables (see FORMAT.md).

A table file lists records made of fields; generate.py turns them into the C++
record classes, their printing and dictionary conversions and the Python bindings.
"""

CHECKED_TYPES = {"UInt": "UInt", "PInt": "PInt", "UReal": "UReal", "PReal": "PReal"}
SCALAR_TYPES = {
    "bool": "bool", "Int": "Index", "UInt": "Index", "PInt": "Index",
    "Real": "Real", "UReal": "Real", "PReal": "Real", "float": "float",
    "String": "std::string", "FileName": "std::string",
}
ARRAY_TYPES = ("Vector", "IndexArray", "Matrix")
FLAGS = ("noprint", "nodict", "pyfunction")


class Field:
    """one plain field of a record"""
    nested = False

    def __init__(self, name, type, default, description, size=None, check=None,
                 cpp_type=None, cpp_default=None, flags=(), print_expr=None):
        self.name = name
        self.print_expr = print_expr
        self.type = type
        self.default = default
        self.description = description
        self.flags = tuple(flags)
        for flag in self.flags:
            if flag not in FLAGS:
                raise ValueError("field '%s': unknown flag '%s'" % (name, flag))
        if check is None:
            check = CHECKED_TYPES.get(type, "none")
        if check not in ("none",) + tuple(CHECKED_TYPES):
            raise ValueError("field '%s': unknown check '%s'" % (name, check))
        self.check = check
        self.cpp_default = cpp_default
        if size is None:
            if type in ("Vector", "IndexArray"):
                size = [len(default)]
            elif type == "Matrix":
                size = [3, 3]
            else:
                size = [1]
        self.size = list(size)
        if cpp_type is None:
            if type in SCALAR_TYPES:
                cpp_type = SCALAR_TYPES[type]
            elif type == "Vector":
                cpp_type = {3: "Float3", 4: "Float4"}.get(self.size[0])
                if cpp_type is None:
                    raise ValueError("field '%s': Vector of size %s" % (name, self.size))
            elif type == "IndexArray":
                cpp_type = "SlimArray<Index, %d>" % self.size[0]
            elif type == "Matrix":
                cpp_type = "Matrix3DF"
            else:
                cpp_type = type  # an enumeration
        self.cpp_type = cpp_type
        if default is None and cpp_default is None and "pyfunction" not in self.flags:
            raise ValueError("field '%s': needs a default or cpp_default" % name)

    @property
    def is_enum(self):
        return (self.type not in SCALAR_TYPES and self.type not in ARRAY_TYPES
                and "pyfunction" not in self.flags and self.cpp_type == self.type)

    def has(self, flag):
        return flag in self.flags


class Nested:
    """a nested record held by value"""
    nested = True
    flags = ()

    def __init__(self, name, record):
        self.name = name
        self.record = record
        self.type = record
        self.cpp_type = record

    def has(self, flag):
        return False


class Record:
    """one settings record: a class with its fields in declaration order"""

    def __init__(self, name, fields, root=False, extra_members=(), doc=""):
        self.name = name
        self.doc = doc  # class docstring of the Python class (empty: none)
        self.fields = list(fields)
        self.root = root
        self.extra_members = list(extra_members)
        names = [f.name for f in self.fields]
        if len(set(names)) != len(names):
            raise ValueError("record '%s' has duplicate field names" % name)
