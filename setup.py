"""Builds the compiled module symdyn._core through the project's CMake build.

The metadata lives in pyproject.toml; this file only supplies the build step.
Environment variables:
  SYMDYN_CMAKE_BUILD_DIR     reuse this CMake build directory (configured
                             already, e.g. a developer's build/): only the
                             module target is built there, with its settings
  CMAKE_BUILD_PARALLEL_LEVEL parallel build jobs (default: all cores)
  SYMDYN_CMAKE_ARGS          extra arguments for a fresh configure
"""

import os
import pathlib
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
TOOLS = ("symdyn-quantize", "symdyn-monitor")


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures (when needed) and builds the symdyn_python target and the two
    tools, then copies the module and the tools to where setuptools packs the
    extension."""

    def build_extension(self, ext):
        reused = os.environ.get("SYMDYN_CMAKE_BUILD_DIR")
        if reused:
            build_dir = pathlib.Path(reused).resolve()
            if not (build_dir / "CMakeCache.txt").is_file():
                raise RuntimeError(f"SYMDYN_CMAKE_BUILD_DIR={reused} is not a configured CMake build directory")
        else:
            build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
            build_dir.mkdir(parents=True, exist_ok=True)
            configure = [
                "cmake", "-S", str(ROOT), "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DSYMDYN_BUILD_PYTHON=ON",
                f"-DPython_EXECUTABLE={sys.executable}",
            ]
            configure += shlex.split(os.environ.get("SYMDYN_CMAKE_ARGS", ""))
            subprocess.run(configure, check=True)

        jobs = self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 1
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "symdyn_python", *TOOLS, "--parallel",
                        str(jobs)], check=True)

        # The module carries the interpreter's own suffix (_core.cpython-311-...so),
        # so a build for another interpreter is not taken by mistake.
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        built = build_dir / "python" / "symdyn" / target.name
        if not built.is_file():
            raise RuntimeError(f"the CMake build in {build_dir} made no {built.name} for {sys.executable}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)

        # The tools travel in the package (symdyn/_bin); the console scripts
        # symdyn-quantize and symdyn-monitor (symdyn._tools) run them.
        tools_dir = target.parent / "_bin"
        tools_dir.mkdir(exist_ok=True)
        paths = (build_dir / "python" / "tool_paths.txt").read_text().split()
        for tool in TOOLS:
            found = [pathlib.Path(p) for p in paths if pathlib.Path(p).name == tool]
            if len(found) != 1 or not os.access(found[0], os.X_OK):
                raise RuntimeError(f"the CMake build in {build_dir} made no {tool} ({paths})")
            shutil.copy2(found[0], tools_dir / tool)


setup(
    ext_modules=[CMakeExtension("symdyn._core")],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own build tree stays apart from the CMake build directories.
    options={"build": {"build_base": "build-wheel"}},
)
