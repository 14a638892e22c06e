/*
 * Defines the assistant's log category; debug messages stay off until logging rules enable them.
 */
#include "assistant/AssistantLog.h"

Q_LOGGING_CATEGORY(lcAssistant, "corvane.assistant", QtInfoMsg)
