"""The item types of tobrel, one list for every test that covers all types: read from the
item tables (tools/itemgen/tables/<Kind><Type>.tbl), the same files the generator reads,
so that a new table enters every such test by itself.

    import item_types
    item_types.ITEM_TYPES            # [(kind, typeName), ...] sorted, e.g. ('Object', 'MassPoint')
    item_types.table('Object', 'MassPoint')   # the table's dictionary
"""
import ast
import os

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, 'tables')
KINDS = ('Node', 'Object', 'Marker', 'Load', 'Sensor')


def _read_tables():
    tables = {}
    for name in sorted(os.listdir(TABLES)):
        if not name.endswith('.tbl'):
            continue
        with open(os.path.join(TABLES, name), encoding='utf-8') as f:
            t = ast.literal_eval(f.read())
        tables[(t['kind'], t['typeName'])] = t
    return tables


_TABLES = _read_tables()
ITEM_TYPES = sorted(_TABLES)


def table(kind, typeName):
    """the dictionary of the table of one type"""
    return _TABLES[(kind, typeName)]


def of_kind(kind):
    """the type names of one kind, sorted"""
    return [t for k, t in ITEM_TYPES if k == kind]


def word(kind, typeName):
    """the stem of the generated names: Object + MassPoint -> ObjectMassPoint (CObjectMassPoint, ...)"""
    return kind + typeName


def is_constraint(kind, typeName):
    """an object with algebraic equations (its jacobians are tested against differences)"""
    return kind == 'Object' and table(kind, typeName).get('computationalBase') == 'CObjectConstraint'


def drawing_operations(kind, typeName):
    """the drawing operations the type's visualization class declares (defined in src/graphics/);
    a super element without its own inherits the shared super-element drawing"""
    t = table(kind, typeName)
    names = [m.split('(')[0].split()[-1] for m in t.get('visualizationMethods', [])]
    names = [n for n in names if n in ('UpdateGraphics', 'CallUserFunction')]
    if 'UpdateGraphics' not in names and t.get('visualizationBase') == 'VisualizationObjectSuperElement':
        names.insert(0, 'inherited UpdateGraphics')
    return names
