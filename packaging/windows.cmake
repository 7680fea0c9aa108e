# The Windows packages (scripts/windows makes them): a folder that runs from
# anywhere, zipped, and an NSIS installer.
