"""Dialogs of the render window, built with tkinter.

The render window asks for them through its request queue; they run on the
Python thread (each dialog runs its own main loop until it is closed):

- ``EditDictionary(d, modifyDictionary=True, dialogName='')`` shows a dictionary
  (read only when ``modifyDictionary`` is False, as for the properties of a
  selected item) and returns it, edited when allowed.
- ``EditDictionaryWithTypeInfo(d, module=None, dialogName='')`` edits a settings
  dictionary with type information (``GetDictionaryWithTypeInfo()``) and returns
  the plain dictionary of values that ``SetDictionary`` accepts.

A value that cannot be read back for its type marks its field and keeps the
dialog open; Cancel (or closing the window) returns the values unchanged.
"""
import ast

_floatTypes = ('float', 'Real', 'UReal', 'PReal')
_intTypes = ('Int', 'UInt', 'PInt', 'Index')
_textTypes = ('String', 'FileName')
_listTypes = ('Vector', 'IndexArray', 'Matrix')


def _IsEntry(value):
    """True for one field of a dictionary with type information"""
    return isinstance(value, dict) and 'value' in value and 'type' in value


def _Flatten(d, prefix=''):
    """(dotted path, entry) of every field of a dictionary with type information, in order"""
    fields = []
    for key, value in d.items():
        path = prefix + key
        if _IsEntry(value):
            fields.append((path, value))
        elif isinstance(value, dict):
            fields += _Flatten(value, path + '.')
    return fields


def ValueText(value):
    """the text a field shows for a value"""
    if hasattr(value, 'name') and hasattr(type(value), '__members__'):
        return type(value).__name__ + '.' + value.name
    return str(value) if isinstance(value, str) else repr(value)


def ConvertValue(text, typeName, module=None):
    """reads the text of a field back as a value of its type; raises ValueError if it cannot"""
    text = text.strip()
    if typeName == 'bool':
        if text in ('True', 'true', '1'):
            return True
        if text in ('False', 'false', '0'):
            return False
        raise ValueError("expected True or False, got '%s'" % text)
    if typeName in _floatTypes:
        return float(text)
    if typeName in _intTypes:
        return int(text)
    if typeName in _textTypes:
        return text
    if typeName in _listTypes:
        value = ast.literal_eval(text)
        if not isinstance(value, (list, tuple)):
            raise ValueError("expected a list, got '%s'" % text)
        return [list(v) if isinstance(v, (list, tuple)) else v for v in value]
    # an enumeration of the module: its value name, with or without the type name
    if module is None:
        import tobrel as module
    members = getattr(getattr(module, typeName, None), '__members__', None)
    if members is None:
        raise ValueError("unknown type '%s'" % typeName)
    name = text.split('.')[-1]
    if name not in members:
        raise ValueError("'%s' is no value of %s" % (text, typeName))
    return members[name]


def ValuesOfTypeInfo(d):
    """the plain dictionary of values of a dictionary with type information"""
    values = {}
    for key, value in d.items():
        if _IsEntry(value):
            values[key] = value['value']
        elif isinstance(value, dict):
            values[key] = ValuesOfTypeInfo(value)
    return values


def _SetPath(values, path, value):
    keys = path.split('.')
    for key in keys[:-1]:
        values = values[key]
    values[keys[-1]] = value


class _FieldDialog:
    """a window with one labelled field per (path, text) row and OK / Cancel"""

    def __init__(self, rows, title, editable, descriptions=None):
        import tkinter as tk
        self.tk = tk
        self.root = tk.Tk()
        self.root.title(title)
        self.root.attributes('-topmost', True)
        self.root.bind('<Escape>', lambda event: self.Cancel())
        self.root.protocol('WM_DELETE_WINDOW', self.Cancel)
        self.accepted = False
        self.texts = None
        canvas = tk.Canvas(self.root, width=720, height=min(600, 26 * len(rows) + 10))
        scroll = tk.Scrollbar(self.root, orient=tk.VERTICAL, command=canvas.yview)
        frame = tk.Frame(canvas)
        frame.bind('<Configure>', lambda event: canvas.configure(scrollregion=canvas.bbox('all')))
        canvas.create_window((0, 0), window=frame, anchor='nw')
        canvas.configure(yscrollcommand=scroll.set)
        self.entries = []
        for i, (path, text) in enumerate(rows):
            label = tk.Label(frame, text=path, anchor='w', justify=tk.LEFT)
            label.grid(row=i, column=0, sticky=tk.W)
            entry = tk.Entry(frame, width=60)
            entry.insert(0, text)
            if not editable:
                entry.configure(state='readonly')
            entry.grid(row=i, column=1, sticky=tk.W)
            if descriptions and descriptions[i]:
                label.bind('<Enter>', lambda event, t=descriptions[i]: self.status.configure(text=t))
            self.entries.append(entry)
        buttons = tk.Frame(self.root)
        tk.Button(buttons, text='OK', command=self.Accept).pack(side=tk.LEFT)
        if editable:
            tk.Button(buttons, text='Cancel', command=self.Cancel).pack(side=tk.LEFT)
        self.status = tk.Label(self.root, text='', anchor='w', justify=tk.LEFT, wraplength=700)
        buttons.pack(side=tk.BOTTOM, fill=tk.X)
        self.status.pack(side=tk.BOTTOM, fill=tk.X)
        scroll.pack(side=tk.RIGHT, fill=tk.Y)
        canvas.pack(side=tk.LEFT, fill=tk.BOTH, expand=True)
        self.check = None  # (index, text) -> error text or None

    def Accept(self):
        texts = [entry.get() for entry in self.entries]
        if self.check is not None:
            for i, text in enumerate(texts):
                error = self.check(i, text)
                self.entries[i].configure(background='white' if error is None else '#ffb0b0')
                if error is not None:
                    self.status.configure(text=error)
                    return  # stays open for a corrected entry
        self.texts = texts
        self.accepted = True
        self.root.destroy()

    def Cancel(self):
        self.root.destroy()

    def Run(self):
        self.root.mainloop()
        return self.accepted


def EditDictionaryWithTypeInfo(d, module=None, dialogName=''):
    """edits a settings dictionary with type information; returns the dictionary of values"""
    fields = _Flatten(d)
    values = ValuesOfTypeInfo(d)
    dialog = _FieldDialog([(path, ValueText(entry['value'])) for path, entry in fields], dialogName or 'edit settings', True,
                          [entry.get('description', '') for path, entry in fields])

    def Check(i, text):
        try:
            ConvertValue(text, fields[i][1]['type'], module)
            return None
        except (ValueError, SyntaxError) as error:
            return '%s: %s' % (fields[i][0], error)

    dialog.check = Check
    if dialog.Run():
        for (path, entry), text in zip(fields, dialog.texts):
            _SetPath(values, path, ConvertValue(text, entry['type'], module))
    return values


def EditDictionary(dictionary, modifyDictionary=True, dialogName=''):
    """shows a dictionary (read only unless modifyDictionary); returns it, edited when allowed"""
    keys = list(dictionary.keys())
    dialog = _FieldDialog([(str(key), ValueText(dictionary[key])) for key in keys], dialogName or 'dictionary', modifyDictionary)

    def Check(i, text):
        value = dictionary[keys[i]]
        if isinstance(value, str):
            return None
        try:
            ast.literal_eval(text)
            return None
        except (ValueError, SyntaxError):
            return "%s: '%s' is not a Python literal" % (keys[i], text)

    dialog.check = Check if modifyDictionary else None
    accepted = dialog.Run()
    if not modifyDictionary or not accepted:
        return dictionary
    edited = dict(dictionary)
    for key, text in zip(keys, dialog.texts):
        edited[key] = text if isinstance(dictionary[key], str) else ast.literal_eval(text)
    return edited
