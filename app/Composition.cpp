#include "app/Composition.h"

#include "host/Application.h"
#include "host/BindingFramework.h"
#include "host/FrameBindings.h"
#include "host/PlatformClasses.h"
#include "host/SaveGameBindings.h"
#include "host/SysModule.h"

void composeApplication(Application& application)
{
    // The framework first: every later registrar builds on its root class.
    const ScriptRegistration registrations[] = {
        initScriptBindings,
        registerSysModule,
        registerPlatformClasses,
        registerFrameClasses,
        registerSaveGameClasses,
    };
    for (ScriptRegistration registration : registrations)
        application.m_registrations.push_back(registration);
}
