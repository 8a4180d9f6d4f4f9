'''A desktop file manager's session-bus interface that only records what it is asked to show.

Loaded by python3-dbusmock as a template: python3 -m dbusmock --session -t file_manager_mock.py
'''

BUS_NAME = 'org.freedesktop.FileManager1'
MAIN_OBJ = '/org/freedesktop/FileManager1'
MAIN_IFACE = 'org.freedesktop.FileManager1'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('ShowFolders', 'ass', '', ''),
        ('ShowItems', 'ass', '', ''),
        ('ShowItemProperties', 'ass', '', ''),
    ])
