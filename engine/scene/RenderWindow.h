// A handle that scripts pass back to the renderer; neither back end keeps anything in it.
#pragma once

namespace engine {

class RenderWindow
{
public:
    virtual ~RenderWindow() {}
};

} // namespace engine
