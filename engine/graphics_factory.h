// The graphics factory the engine program runs with: the render engine on the platform's back-end and the media
// engine, wired to the engine's media items.
#pragma once

#include <memory>

#include "render/api/factory.h"

class JEX_RenderEngine;

// A JEX_FactoryFGL whose media engine is the process's JEX_MediaEngine (JEX_MediaEngineNULL when the VIDEO
// setting is off) and whose render engine reads video pictures from the engine's media items and asks the media
// engine whether audio is available. The engine program installs it as JEX_EngineOptions::makeFactory.
std::unique_ptr<JEX_IFactory> MakeGraphicsFactory();

// What the factory does to every render engine it makes: the media items' pictures and video frames, and the
// back-end's services, all read through the render engine's host.
void SetUpRenderEngine(JEX_RenderEngine& renderEngine);
