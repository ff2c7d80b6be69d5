#pragma once

// The base of the boards: a board holds the module's connection to the
// transfer service while the module is connected. It tells the rest of the
// module nothing; each model says what its board does.

#include <memory>

#include "zarn/iface/ao/IActiveObject.h"

namespace zarn::dvcprx::epc_tavik {

class Board : public std::enable_shared_from_this<Board> {
  public:
    Board();
    virtual ~Board();

    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Called in pairs on the module core's active object: connect when the
    // module connects, disconnect when it disconnects.
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    // Passes the controller's request on; only between connect and disconnect.
    virtual void requestPrinterReady() = 0;

  protected:
    // The board posts no work of its own; the object is kept for the module's
    // set of named active objects.
    std::shared_ptr<zarn::iface::ao::IActiveObject> mActiveObject;
};

}  // namespace zarn::dvcprx::epc_tavik
