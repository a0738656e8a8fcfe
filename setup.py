"""Builds the vorrask Python package with the project's CMake build.

setuptools collects the pure-Python files of python/vorrask; the compiled
extension, the shared libraries it needs (libVorrask, and libVorraskGdal
where GDAL is found) and the sample block come from a CMake build and
install into a staging folder, and are copied into the package, where the extension finds them
through its run path ($ORIGIN). CMAKE_BUILD_PARALLEL_LEVEL sets the build's
jobs; VORRASK_CMAKE_ARGS adds CMake options (e.g. "-DVORRASK_WITH_GDAL=OFF").
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version of CMakeLists.txt's project() call."""
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*Vorrask\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("CMakeLists.txt: no project(Vorrask VERSION ...) found")
    return match.group(1)


class CMakeBuild(build_ext):
    """Configures, builds and installs the library and the extension with
    CMake, then copies what the package needs next to its Python files."""

    def build_extension(self, ext):
        package_dir = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        stage = pathlib.Path(self.build_temp).resolve() / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        # The package folder of the staged install holds the libraries too,
        # so that the extension's run path is its own folder.
        stage_package = stage / "vorrask"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DCMAKE_INSTALL_PREFIX={stage}",
            f"-DCMAKE_INSTALL_LIBDIR={stage_package}",
            f"-DVORRASK_PYTHON_INSTALL_DIR={stage}",
            "-DVORRASK_BUILD_TESTS=OFF", "-DVORRASK_BUILD_BENCH=OFF",
            "-DVORRASK_BUILD_TOOLS=OFF", "-DVORRASK_BUILD_EXAMPLES=OFF",
            "-DVORRASK_BUILD_PYTHON=ON",
        ] + shlex.split(os.environ.get("VORRASK_CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "-j", jobs], check=True)
        subprocess.run(["cmake", "--install", str(build_dir)], check=True)
        extensions = sorted(stage_package.glob("_vorrask*.so"))
        if not extensions:
            raise RuntimeError("the CMake build made no Python extension: it needs pybind11 "
                               f"and numpy for {sys.executable} (Debian: pybind11-dev, "
                               "python3-pybind11, python3-numpy)")
        package_dir.mkdir(parents=True, exist_ok=True)
        # The libraries under the names the extension asks for (their
        # sonames): the files themselves, since a wheel keeps no links.
        for path in extensions + sorted(stage_package.glob("lib*.so.*[0-9]")):
            if path.name.count(".so.") and not _is_soname(path):
                continue
            shutil.copyfile(path.resolve(), package_dir / path.name)
        # The package's data (the sample block).
        shutil.copytree(stage_package / "sample_block", package_dir / "sample_block",
                        dirs_exist_ok=True)


def _is_soname(path):
    """libX.so.N (the name the dynamic linker looks for), not libX.so.N.M.P."""
    return re.fullmatch(r"lib\w+\.so\.\d+", path.name) is not None


setup(
    version=project_version(),
    packages=["vorrask"],
    package_dir={"vorrask": "python/vorrask"},
    ext_modules=[Extension("vorrask._vorrask", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Away from the CMake build trees (build/, build-asan/).
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
    zip_safe=False,
)
