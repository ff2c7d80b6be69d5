/*
 * Creates the active object named "EPC Board" for each board and traces the board's destruction.
 */
#include "board.h"

#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

Board::Board()
    : mActiveObject(zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Board")) {}

Board::~Board() {
    EPC_TRACE(2, "%s", "");
}

}  // namespace zarn::dvcprx::epc_tavik
