# The base of the boards.
epc_module_unit(board SOURCES board.cpp DEPS active_object epc_trace)
