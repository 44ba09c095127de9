#pragma once
// Writes title and artist into finished radio recordings.

class TTagWriter {};
